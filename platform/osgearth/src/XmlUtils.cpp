#include <osgEarth/XmlUtils>

#include <osgDB/XmlParser>

namespace osgEarth {

namespace {

using osgDB::XmlNode;

bool isElement(const XmlNode& n)
{
    return n.type == XmlNode::ATOM || n.type == XmlNode::NODE || n.type == XmlNode::GROUP;
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The parser takes anything after a '<' as a name; a name that is no XML name marks a broken tag.
bool validTree(const XmlNode& n)
{
    if (isElement(n))
    {
        if (n.name.empty() || !isNameStart(n.name[0]))
            return false;
        for (char c : n.name)
            if (!isNameChar(c))
                return false;
    }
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
    osg::ref_ptr<XmlNode> root = osgDB::readXmlStream(in);
    if (!root.valid() || !validTree(*root))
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
