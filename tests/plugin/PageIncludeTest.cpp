// Which file host.include reads: beside the page first, then the shared folders for bare names.
#include "host/PageInclude.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using skyvue::host::resolveInclude;

namespace {

void writeFile(const std::string& path)
{
    std::ofstream(path) << "// script\n";
}

}  // namespace

TEST(PageInclude, BesideThePageThenSearchFoldersForBareNamesOnly)
{
    const std::string root = skyvue::test::makeTempDir("page-include");
    const std::string page = root + "page/", first = root + "first/", second = root + "second";
    for (const std::string& dir : {page, page + "sub/", first, first + "sub/", second + "/"})
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    for (const std::string& file : {page + "local.js", page + "sub/x.js", first + "local.js", first + "checks.js",
                                    first + "sub/y.js", second + "/checks.js", second + "/only_second.js"})
        writeFile(file);
    const std::vector<std::string> search = {first, second};

    struct Case {
        std::string name, expected;
    };
    const Case cases[] = {
        {"local.js", page + "local.js"},                  // the page's own file wins
        {"checks.js", first + "checks.js"},               // the first folder that has it
        {"only_second.js", second + "/only_second.js"},   // a folder given without its '/'
        {"missing.js", page + "missing.js"},              // nowhere: the error names the page's folder
        {"sub/x.js", page + "sub/x.js"},
        {"sub/y.js", page + "sub/y.js"},                  // a name with a folder is never searched
        {"..", page + ".."},
        {"/abs/checks.js", "/abs/checks.js"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveInclude(c.name, page, search), c.expected) << c.name;

    EXPECT_EQ(resolveInclude("checks.js", page, {}), page + "checks.js") << "no search folders";
    EXPECT_EQ(resolveInclude("checks.js", page, {"", second}), second + "/checks.js") << "empty folder skipped";
}
