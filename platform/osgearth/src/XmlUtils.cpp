#include <osgEarth/XmlUtils>

#include <osgDB/XmlParser>

#include <algorithm>
#include <set>
#include <sstream>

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

// How deep the elements of the text nest, counted from its markup before any parser (which
// recurses once per level) sees it. Comments, CDATA sections and other "<!" and "<?" records
// hide no elements; with quoteAware, quoted attribute values neither. Stops counting once past
// limit.
std::size_t nestingDepth(const std::string& text, std::size_t limit, bool quoteAware)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::string::size_type at = 0;
    while ((at = text.find('<', at)) != std::string::npos && deepest <= limit)
    {
        if (text.compare(at, 4, "<!--") == 0)
        {
            at = text.find("-->", at + 4);
            at = at == std::string::npos ? at : at + 2;
        }
        else if (text.compare(at, 9, "<![CDATA[") == 0)
        {
            at = text.find("]]>", at + 9);
            at = at == std::string::npos ? at : at + 2;
        }
        else if (text.compare(at, 2, "<!") == 0 || text.compare(at, 2, "<?") == 0)
        {
            at = text.find('>', at + 2);
        }
        else if (text.compare(at, 2, "</") == 0)
        {
            depth = depth > 0 ? depth - 1 : 0;
            at = text.find('>', at + 2);
        }
        else
        {
            // A start tag: its '>' is the first one outside quotes; "/>" closes it at once.
            char quote = 0;
            std::string::size_type end = at + 1;
            for (; end < text.size(); ++end)
            {
                const char c = text[end];
                if (quote)
                    quote = c == quote ? 0 : quote;
                else if (quoteAware && (c == '"' || c == '\''))
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (end >= text.size())
                break;
            const bool closed = text[end - 1] == '/';
            deepest = std::max(deepest, depth + 1);
            if (!closed)
                ++depth;
            at = end;
        }
        if (at == std::string::npos)
            break;
        ++at;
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
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    // XML has no NUL character, and osgDB's parser never leaves a "<!" record that holds one.
    if (!validUtf8(text) || text.find('\0') != std::string::npos)
        return nullptr;
    // A tag still open at the end is broken anyway, and osgDB's parser never returns from a
    // "<!" record that no '>' closes.
    const std::string::size_type lastOpen = text.rfind('<');
    if (lastOpen != std::string::npos && text.find('>', lastOpen) == std::string::npos)
        return nullptr;
    std::string plain = text;
    if (!blankDeclarations(plain))
        return nullptr;
    // Earth files carry no document type, and osgDB's parser never returns from a DOCTYPE
    // record whose quoted text is left open.
    if (plain.find("<!DOCTYPE") != std::string::npos)
        return nullptr;
    // Both osgDB's parser and the tree built from it recurse once per level: a document nested
    // deeper than any earth file needs would overflow the stack. Counted with and without
    // quotes, so that no quoting trick hides a level from the count.
    for (bool quoteAware : {true, false})
        if (nestingDepth(plain, XmlDocument::maxDepth, quoteAware) > XmlDocument::maxDepth)
            return nullptr;
    std::istringstream parsed(plain);
    XmlNode::Input input;
    input.attach(parsed);
    input.readAllDataIntoBuffer();
    input.setEncoding(XmlNode::Input::ENCODING_ASCII);
    osg::ref_ptr<XmlNode> root = new XmlNode();
    root->type = XmlNode::ROOT;
    root->read(input);
    // The parser gives up silently on some broken markup: text left unread means a broken document.
    if (input || !validTree(*root))
        return nullptr;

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
        return nullptr;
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
