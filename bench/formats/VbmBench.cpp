// Loads and writes one large generated model as vbm and as plain osgb, in one run, and prints
// the vbm / osgb time ratios. The model is a cell-paged root whose inline child holds every
// element geode, so both forms carry the same bytes.
// Times are medians of the repeats.
//   formats_vbm_bench [--quick] [--geodes N] [--repeats N]
#include "engine/BimRegistration.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

osg::ref_ptr<osg::PagedLOD> makeLargeModel(int geodes)
{
    std::vector<skyvue::test::Element> elements;
    elements.reserve(geodes);
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(geodes))));
    for (int i = 0; i < geodes; ++i) {
        const osg::Vec3 at(float(i % side), float((i / side) % side), float(i / (side * side)));
        elements.push_back({"Element [" + std::to_string(i) + "]", at * 2.f, {1.f, 1.f, 1.f}});
    }
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->addChild(skyvue::test::makeElementGroup(elements).get(), 0.f, 1e30f);
    for (int x = -1; x <= 1; ++x) {
        const unsigned slot = root->getNumFileNames();
        root->setFileName(slot, skyvue::test::cellFileStem(0, x, 0, 0) + ".osgb");
        root->setRange(slot, 0.f, 1e30f);
    }
    root->setUserValue("ranges", std::string("40;"));
    return root;
}

double seconds(const std::function<bool()>& step)
{
    const auto start = skyvue::bench::Clock::now();
    if (!step()) {
        std::fprintf(stderr, "step failed\n");
        std::exit(1);
    }
    return skyvue::bench::secondsSince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    int geodes = 20000, repeats = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) geodes = 1000, repeats = 3;
        else if (!std::strcmp(argv[i], "--geodes") && i + 1 < argc) geodes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc) repeats = std::atoi(argv[++i]);
    }
    osg::setNotifyLevel(osg::WARN);  // the vbm reader traces every load at NOTICE
    const std::string dir = skyvue::test::makeTempDir("formats_vbm_bench");
    const std::string vbm = dir + "model.vbm", osgb = dir + "model.osgb";
    osg::ref_ptr<osg::PagedLOD> model = makeLargeModel(geodes);

    std::vector<double> writeVbm, writeOsgb, readVbm, readOsgb;
    // Alternate the two forms so that drifts of the machine fall on both alike.
    for (int r = 0; r < repeats; ++r) {
        writeVbm.push_back(seconds([&] { return osgDB::writeNodeFile(*model, vbm); }));
        writeOsgb.push_back(seconds([&] { return osgDB::writeNodeFile(*model, osgb); }));
    }
    for (int r = 0; r < repeats; ++r) {
        readVbm.push_back(seconds([&] {
            osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(vbm);
            return node.valid() && std::strcmp(node->className(), "PagedLOD") == 0;
        }));
        readOsgb.push_back(seconds([&] { return osgDB::readRefNodeFile(osgb).valid(); }));
    }

    using skyvue::bench::median;
    const double wv = median(writeVbm), wo = median(writeOsgb), rv = median(readVbm), ro = median(readOsgb);
    const double best = *std::min_element(readVbm.begin(), readVbm.end()) /
                        *std::min_element(readOsgb.begin(), readOsgb.end());
    std::printf("scale: %d element geodes, 1 paged root, %d repeats; files: vbm %ju bytes, osgb %ju bytes\n",
                geodes, repeats, std::uintmax_t(std::filesystem::file_size(vbm)),
                std::uintmax_t(std::filesystem::file_size(osgb)));
    std::printf("write: vbm %.4f s, osgb %.4f s, ratio vbm/osgb %.3f\n", wv, wo, wv / wo);
    // On a busy machine the ratio of the best runs is the steadier figure.
    std::printf("load:  vbm %.4f s, osgb %.4f s, ratio vbm/osgb %.3f, of the best runs %.3f (target <= 1.02)\n",
                rv, ro, rv / ro, best);
    std::printf("registered by the engine library:");
    for (const BimRegistration& entry : bimRegistrations())
        std::printf(" %s%s", entry.name.c_str(), entry.available ? "" : " (missing)");
    std::printf("\n");
    std::printf("peak memory: %ld kB\n", skyvue::bench::peakResidentKiB());
    std::filesystem::remove_all(dir);
    return 0;
}
