#include <osgEarth/XmlUtils>

#include <osgDB/XmlParser>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace osgEarth {

namespace {

using osgDB::XmlNode;

bool isElement(const XmlNode& n)
{
    return n.type == XmlNode::ATOM || n.type == XmlNode::NODE || n.type == XmlNode::GROUP;
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// osgDB's parser reads multi-byte characters by their lead byte alone, so bytes that are no
// UTF-8 would swallow the markup after them.
bool validUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// osgDB's parser switches to reading UTF-8 when a declaration names it, and then loses the
// character after an odd number of three-byte characters (often the '<' of the end tag). The
// text is checked UTF-8 already, and byte by byte it parses right: so the declarations go
// (blanked, so positions stay). False for a declaration that never closes.
bool blankDeclarations(std::string& text)
{
    for (std::string::size_type at = text.find("<?xml"); at != std::string::npos; at = text.find("<?xml", at))
    {
        const std::string::size_type end = text.find("?>", at);
        if (end == std::string::npos)
            return false;
        std::fill(text.begin() + at, text.begin() + end + 2, ' ');
    }
    return true;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// How deep the elements of the text nest, read from its markup before any parser (which
// recurses once per level) sees it; npos for markup whose structure a parser could take in
// more than one way, so that no reading of it can nest deeper than the count: a comment,
// CDATA section or processing instruction left open (osgDB's parser reads on after the
// opener), a comment ending in its own opener ("<!-->"), a processing instruction holding a
// '>' before its end, any other "<!" record, a '<' that starts no tag, an attribute that is
// not name="value" or name='value', a '<' in an attribute value, an end tag that closes some
// other element. Elements still open at the end are allowed (the parser ends them there).
// Stops once past limit.
std::size_t nestingDepth(const std::string& text, std::size_t limit)
{
    constexpr std::size_t broken = std::string::npos;
    std::vector<std::string> open;
    std::size_t deepest = 0;
    std::string::size_type at = 0;
    const auto startsWith = [&text](std::string::size_type i, const char* s) {
        return text.compare(i, std::char_traits<char>::length(s), s) == 0;
    };
    const auto name = [&text](std::string::size_type& i) {
        const std::string::size_type from = i;
        if (i < text.size() && isNameStart(text[i]))
            while (i < text.size() && isNameChar(text[i]))
                ++i;
        return text.substr(from, i - from);
    };
    const auto spaces = [&text](std::string::size_type& i) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
    };
    while ((at = text.find('<', at)) != std::string::npos)
    {
        if (startsWith(at, "<!--") || startsWith(at, "<![CDATA[") || startsWith(at, "<?"))
        {
            const char* close = startsWith(at, "<!--") ? "-->" : startsWith(at, "<?") ? "?>" : "]]>";
            const std::string::size_type end = text.find(close, at + 2);
            if (end == std::string::npos)
                return broken;
            // "<!-->" and "<?>" end at once for one parser and much later for another.
            if (startsWith(at, "<?") ? text.find('>', at) < end : end < at + 4)
                return broken;
            at = end + std::char_traits<char>::length(close);
            continue;
        }
        if (startsWith(at, "<!"))
            return broken;
        if (startsWith(at, "</"))
        {
            std::string::size_type i = at + 2;
            const std::string closed = name(i);
            spaces(i);
            if (closed.empty() || i >= text.size() || text[i] != '>' || open.empty() || open.back() != closed)
                return broken;
            open.pop_back();
            at = i + 1;
            continue;
        }
        std::string::size_type i = at + 1;
        std::string element = name(i);
        if (element.empty())
            return broken;
        while (true)
        {
            const std::string::size_type before = i;
            spaces(i);
            if (i >= text.size())
                return broken;
            if (text[i] == '>' || startsWith(i, "/>"))
                break;
            if (i == before || name(i).empty())
                return broken;
            spaces(i);
            if (i >= text.size() || text[i] != '=')
                return broken;
            ++i;
            spaces(i);
            if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
                return broken;
            const std::string::size_type end = text.find(text[i], i + 1);
            if (end == std::string::npos)
                return broken;
            const auto value = text.begin() + std::string::difference_type(i + 1);
            const auto valueEnd = text.begin() + std::string::difference_type(end);
            if (std::find(value, valueEnd, '<') != valueEnd)
                return broken;
            i = end + 1;
        }
        deepest = std::max(deepest, open.size() + 1);
        if (deepest > limit)
            return deepest;
        if (text[i] == '>')
        {
            open.push_back(std::move(element));
            at = i + 1;
        }
        else
        {
            at = i + 2;
        }
    }
    return deepest;
}

// How deep the parsed tree nests, walked without recursion.
std::size_t treeDepth(const XmlNode& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const XmlNode*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty())
    {
        const auto [n, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& c : n->children)
            pending.emplace_back(c.get(), depth + 1);
    }
    return deepest;
}

bool validName(const std::string& name)
{
    if (name.empty() || !isNameStart(name[0]))
        return false;
    for (char c : name)
        if (!isNameChar(c))
            return false;
    return true;
}

// The parser takes anything after a '<' as a name; a name that is no XML name marks a broken tag.
bool validTree(const XmlNode& n)
{
    if (isElement(n))
    {
        if (!validName(n.name))
            return false;
        for (const auto& p : n.properties)
            if (!validName(p.first) || !validUtf8(p.second))
                return false;
    }
    // Broken markup (an unquoted attribute value) can leave bytes that are no UTF-8.
    if (!validUtf8(n.contents))
        return false;
    for (const auto& c : n.children)
        if (!validTree(*c))
            return false;
    return true;
}

bool isSimpleElement(const XmlNode& n)
{
    if (!n.properties.empty())
        return false;
    for (const auto& c : n.children)
        if (isElement(*c))
            return false;
    return true;
}

Config elementConfig(const XmlNode& n)
{
    Config conf(n.name, trim(n.contents));
    for (const auto& p : n.properties)
        conf.add(Config(p.first, p.second));
    for (const auto& c : n.children)
    {
        if (!isElement(*c))
            continue;
        if (isSimpleElement(*c))
            conf.add(Config(c->name, trim(c->contents)));
        else
            conf.add(elementConfig(*c));
    }
    return conf;
}

bool simpleWithDistinctKeys(const Config& conf)
{
    std::set<std::string> keys;
    for (const Config& c : conf.children())
        if (!c.isSimple() || !validName(c.key()) || !keys.insert(c.key()).second)
            return false;
    return true;
}

osg::ref_ptr<XmlNode> toXml(const Config& conf)
{
    osg::ref_ptr<XmlNode> n = new XmlNode();
    n->name = conf.key();
    if (conf.isSimple())
    {
        n->type = conf.value().empty() ? XmlNode::ATOM : XmlNode::NODE;
        n->contents = conf.value();
        return n;
    }
    if (!conf.value().empty() && simpleWithDistinctKeys(conf))
    {
        // Text beside values: the values go into attributes so that the text survives.
        n->type = XmlNode::NODE;
        n->contents = conf.value();
        for (const Config& c : conf.children())
            n->properties[c.key()] = c.value();
        return n;
    }
    n->type = XmlNode::GROUP;
    for (const Config& c : conf.children())
        n->children.push_back(toXml(c));
    return n;
}

}  // namespace

XmlDocument::XmlDocument(const Config& conf) : _conf(conf), _context(conf.referrer())
{
}

XmlDocument* XmlDocument::load(std::istream& in, const URIContext& context)
{
    std::string whyNot;
    return load(in, context, whyNot);
}

XmlDocument* XmlDocument::load(std::istream& in, const URIContext& context, std::string& whyNot)
{
    const auto refuse = [&whyNot](const std::string& why) -> XmlDocument* {
        whyNot = why;
        return nullptr;
    };
    std::string text;
    {
        std::ostringstream whole;
        whole << in.rdbuf();
        text = whole.str();
    }
    if (!validUtf8(text))
        return refuse("the text is no UTF-8");
    // XML has no NUL character, and osgDB's parser never leaves a "<!" record that holds one.
    if (text.find('\0') != std::string::npos)
        return refuse("the text holds a NUL character");
    // A tag still open at the end is broken anyway, and osgDB's parser never returns from a
    // "<!" record that no '>' closes.
    const std::string::size_type lastOpen = text.rfind('<');
    if (lastOpen != std::string::npos && text.find('>', lastOpen) == std::string::npos)
        return refuse("the text ends inside a tag");
    // Large documents are parsed from one copy of their text at a time.
    std::string plain = std::move(text);
    if (!blankDeclarations(plain))
        return refuse("an XML declaration is left open");
    // Earth files carry no document type, and osgDB's parser never returns from a DOCTYPE
    // record whose quoted text is left open.
    if (plain.find("<!DOCTYPE") != std::string::npos)
        return refuse("it holds a document type");
    // Both osgDB's parser and the tree built from it recurse once per level: a document nested
    // deeper than any earth file needs would overflow the stack, and so would markup that a
    // parser might read as deeper than it looks.
    const std::string tooDeep = "elements nest deeper than " + std::to_string(XmlDocument::maxDepth);
    const std::size_t depth = nestingDepth(plain, XmlDocument::maxDepth);
    if (depth == std::string::npos)
        return refuse("its markup can be read in more than one way");
    if (depth > XmlDocument::maxDepth)
        return refuse(tooDeep);
    std::istringstream parsed(plain);
    plain = std::string();
    XmlNode::Input input;
    input.attach(parsed);
    input.readAllDataIntoBuffer();
    input.setEncoding(XmlNode::Input::ENCODING_ASCII);
    osg::ref_ptr<XmlNode> root = new XmlNode();
    root->type = XmlNode::ROOT;
    root->read(input);
    if (treeDepth(*root) > XmlDocument::maxDepth + 1)
        return refuse(tooDeep);
    // The parser gives up silently on some broken markup: text left unread means a broken document.
    if (input || !validTree(*root))
        return refuse("its markup is broken");

    osg::ref_ptr<XmlDocument> doc = new XmlDocument();
    doc->_context = context;
    bool anyElement = false;
    for (const auto& c : root->children)
    {
        if (!isElement(*c))
            continue;
        anyElement = true;
        doc->_conf.add(elementConfig(*c));
    }
    if (!anyElement)
        return refuse("it holds no element");
    doc->_conf.setReferrer(context.referrer());
    return doc.release();
}

void XmlDocument::store(std::ostream& out) const
{
    osg::ref_ptr<XmlNode> root = new XmlNode();
    root->type = XmlNode::ROOT;
    osg::ref_ptr<XmlNode> declaration = new XmlNode();
    declaration->type = XmlNode::INFORMATION;
    declaration->contents = "xml version=\"1.0\" encoding=\"UTF-8\"";
    root->children.push_back(declaration);
    if (!_conf.key().empty())
    {
        root->children.push_back(toXml(_conf));
    }
    else
    {
        for (const Config& c : _conf.children())
            root->children.push_back(toXml(c));
    }
    root->write(out);
}

}  // namespace osgEarth
