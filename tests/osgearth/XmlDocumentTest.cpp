#include <osgEarth/XmlUtils>

#include <gtest/gtest.h>

#include <sstream>

using namespace osgEarth;

namespace {

osg::ref_ptr<XmlDocument> parse(const std::string& text, const std::string& referrer = "")
{
    std::istringstream in(text);
    return XmlDocument::load(in, URIContext(referrer));
}

}  // namespace

TEST(XmlDocument, ElementsBecomeConfigsAttributesAndSimpleChildrenValues)
{
    osg::ref_ptr<XmlDocument> doc = parse(R"(<?xml version="1.0"?>
<!-- a comment is no element -->
<map name="world &amp; sea" version="2">
  <options>
    <terrain skirt_ratio="0.1"><lod>3</lod></terrain>
  </options>
  <url>  tiles/base.tif  </url>
  <image name="a" driver="gdal"/>
  <image name="b"><url kind="x">b.tif</url></image>
  <Image name="c"/>
  <empty/>
</map>
<earth version="1"/>)",
                                          "/maps/world.earth");
    ASSERT_TRUE(doc.valid());
    const Config& all = doc->getConfig();
    ASSERT_EQ(all.children().size(), 2u);
    EXPECT_TRUE(all.hasChild("earth"));

    const Config map = all.child("map");
    EXPECT_EQ(map.value("name"), "world & sea");
    EXPECT_EQ(map.value("version"), "2");
    EXPECT_EQ(map.value("url"), "tiles/base.tif");  // simple child element: a value, trimmed
    EXPECT_TRUE(map.child("url").isSimple());
    EXPECT_TRUE(map.hasChild("empty"));
    EXPECT_EQ(map.children("image").size(), 2u);  // names are case-sensitive
    EXPECT_EQ(map.children("Image").size(), 1u);

    const Config terrain = map.child("options").child("terrain");
    EXPECT_EQ(terrain.value("skirt_ratio"), "0.1");
    EXPECT_EQ(terrain.value("lod"), "3");

    const Config second = map.children("image").back();
    EXPECT_EQ(second.value("name"), "b");
    const Config url = second.child("url");  // text with attributes: not simple, keeps its text
    EXPECT_EQ(url.value(), "b.tif");
    EXPECT_EQ(url.value("kind"), "x");
    EXPECT_EQ(second.value("url"), "b.tif");

    EXPECT_EQ(terrain.child("lod").referrer(), "/maps/world.earth");
}

TEST(XmlDocument, TextWithoutElementsOrWithBrokenTagsGivesNoDocument)
{
    const char* broken[] = {"", "just text", "<!-- only a comment -->", "garbage <<", "<1map/>"};
    for (const char* text : broken)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).valid());
    }
}

// Elements nested depth deep, each level written as open and close wrap it.
std::string nested(std::size_t depth, const std::string& open = "<a>", const std::string& close = "</a>",
                   const std::string& inner = "<b/>")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Both parsers recurse once per level: a document nested deeper than an earth file needs is
// refused before either sees it, however its levels are written.
TEST(XmlDocument, DocumentsNestedTooDeepGiveNoDocument)
{
    const std::size_t limit = XmlDocument::maxDepth;
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"at the limit", nested(limit - 1), true},
        {"with attributes at the limit", nested(limit - 1, "<a k=\"v\">", "</a>"), true},
        {"one level past the limit", nested(limit), false},
        {"past the limit with attributes", nested(limit, "<a k='v'>", "</a>"), false},
        {"past the limit between comments", nested(limit, "<!-- x --><a>", "</a><!-- y -->"), false},
        {"past the limit behind closes in quotes", nested(limit, "<a k=\"</a></a>\">", "</a>"), false},
        {"past the limit behind an open single quote", nested(limit, "<a k='>", "</a>"), false},
        {"50,000 levels", nested(50000, "<map>\n ", "</map>"), false},
        {"50,000 levels never closed", nested(50000, "<a>", ""), false},
        {"self-closed elements side by side", nested(10000, "<a/>", "", ""), true},
        // Markup a parser may read in more than one way: refused, whatever it hides.
        {"10,000 levels behind a CDATA section left open", "<map><![CDATA[" + nested(10000), false},
        {"10,000 levels behind a comment left open", "<map><!--" + nested(10000), false},
        {"closes hidden in a processing instruction", nested(limit / 2, "<a><?p ></a>?>", "</a>"), false},
        {"closes hidden behind a comment that ends in its opener",
         nested(limit / 2, "<a><!--></a>-->", "</a>"), false},
        {"an end tag naming another element", "<map><a></b></map>", false},
        {"an unquoted attribute value", "<map><a k=v/></map>", false},
        // What earth files do hold still loads.
        {"markup inside comments and CDATA", "<map><!-- <image> --><![CDATA[ a < b ]]><a><b/></a></map>", true},
        {"elements left open at the end", "<map><a><b/></a>", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.text).valid(), c.loads);
    }
}

TEST(XmlDocument, StoredDocumentReadsBackToTheSameConfig)
{
    Config map("map");
    map.add("version", "2");
    map.add("name", "a < b & \"c\"");
    Config options("options");
    Config paths("osg_file_paths");
    paths.add("url", "data");
    paths.add("url", "more data");
    options.add(paths);
    map.add(options);
    Config image("image");
    image.add("name", "base");
    image.add("driver", "google");
    map.add(image);
    map.add("empty", "");

    std::ostringstream out;
    osg::ref_ptr<XmlDocument> doc = new XmlDocument(map);
    doc->store(out);
    const std::string xml = out.str();
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
    EXPECT_NE(xml.find("<version>2</version>"), std::string::npos) << xml;

    osg::ref_ptr<XmlDocument> back = parse(xml);
    ASSERT_TRUE(back.valid()) << xml;
    EXPECT_EQ(back->getConfig().child("map"), map) << xml;

    // A keyless configuration is a document: its children are the top-level elements.
    Config docConf;
    docConf.add(map);
    docConf.add(Config("earth", ""));
    std::ostringstream out2;
    osg::ref_ptr<XmlDocument>(new XmlDocument(docConf))->store(out2);
    osg::ref_ptr<XmlDocument> back2 = parse(out2.str());
    ASSERT_TRUE(back2.valid());
    EXPECT_EQ(back2->getConfig(), docConf);
}

TEST(XmlDocument, Utf8TextsSurviveWhateverTheDeclarationSays)
{
    struct Case
    {
        std::string text;
        std::string name;  // the map's "name" value
        std::string next;  // the map's "x" value, read after the name
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><map><name>中</name><x>1</x></map>", "中", "1"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><map name=\"中\"><x>1</x></map>", "中", "1"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<map><name>北京 地图</name><x>2</x></map>", "北京 地图", "2"},
        {"<?xml version=\"1.0\"?><map><name>中</name><x>3</x></map>", "中", "3"},
        {bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?><map><name>é</name><x>4</x></map>", "é", "4"},
        {"<map><name>𝄞</name><x>5</x></map>", "𝄞", "5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        osg::ref_ptr<XmlDocument> doc = parse(c.text);
        ASSERT_TRUE(doc.valid());
        const Config map = doc->getConfig().child("map");
        EXPECT_EQ(map.value("name"), c.name);
        EXPECT_EQ(map.value("x"), c.next);

        std::ostringstream out;  // stored with a UTF-8 declaration, and read back
        doc->store(out);
        osg::ref_ptr<XmlDocument> back = parse(out.str());
        ASSERT_TRUE(back.valid()) << out.str();
        EXPECT_EQ(back->getConfig().child("map").value("name"), c.name);
    }
}

TEST(XmlDocument, BytesThatAreNoUtf8OrMarkupLeftOpenGiveNoDocument)
{
    const std::string cases[] = {
        "<map><name>\xFF</name></map>",
        "<map><name>\xE4\xB8</name></map>",
        "<map/><!DOCTYPE map",
        "<?xml version=\"1.0\" <map/>",
        "<map name=\xD6\x88x/>",  // an unquoted value: the parser takes its first byte for a quote
        // A NUL inside a "<!" record kept the parser reading until memory ran out.
        std::string("<!DOCTYPEp \0<?xmlns><)a\"?<?xmlns><)a\"?>m\ne=", 43),
        // A DOCTYPE whose quote is left open (here once the declaration is blanked) did the same.
        "<!DOCTYPEp \"?<?xmlns><)a\"?(><)a\"?>m\ne=",
        "<!DOCTYPE map \"a",
        "<!DOCTYPE map><map/>",
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(parse(text).valid()) << text;
}
