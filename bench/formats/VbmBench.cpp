// Loads and writes one large generated model as vbm and as plain osgb, in one run, and prints
// the vbm / osgb time ratios. The model is a cell-paged root whose inline child holds every
// element geode, so both forms carry the same bytes. Each round reads the osgb file, the vbm
// file and the osgb file again, the first of the two osgb reads alternating as the baseline;
// the other gives the noise. Rounds are repeated while the target is missed. Times are the
// thread's busy time, without its waits for a processor; writes are medians of the repeats.
//   formats_vbm_bench [--quick] [--geodes N] [--repeats N]
//     exits 1 when the vbm read costs more than the target beyond the noise, 2 when a step fails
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

constexpr double kTargetRatio = 1.02;  // vbm read / osgb read
constexpr double kNoiseCap = 0.05;     // the most the measured noise may widen it

// Busy seconds of the step; negative when it failed.
double seconds(const std::function<bool()>& step)
{
    const skyvue::bench::ThreadTime start = skyvue::bench::ThreadTime::now();
    if (!step())
        return -1.0;
    return skyvue::bench::ThreadTime::now().busySince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    int geodes = 20000, repeats = 5;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true, geodes = 1000, repeats = 3;
        else if (!std::strcmp(argv[i], "--geodes") && i + 1 < argc) geodes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc) repeats = std::atoi(argv[++i]);
    }
    osg::setNotifyLevel(osg::WARN);  // the vbm reader traces every load at NOTICE
    const std::string dir = skyvue::test::makeTempDir("formats_vbm_bench");
    const std::string vbm = dir + "model.vbm", osgb = dir + "model.osgb";
    osg::ref_ptr<osg::PagedLOD> model = makeLargeModel(geodes);

    std::vector<double> writeVbm, writeOsgb;
    // Alternate the two forms so that drifts of the machine fall on both alike.
    for (int r = 0; r < repeats; ++r) {
        writeVbm.push_back(seconds([&] { return osgDB::writeNodeFile(*model, vbm); }));
        writeOsgb.push_back(seconds([&] { return osgDB::writeNodeFile(*model, osgb); }));
        if (writeVbm.back() < 0 || writeOsgb.back() < 0)
            return skyvue::bench::setupFailed("could not write the model");
    }
    auto readOsgb = [&] { return osgDB::readRefNodeFile(osgb).valid(); };
    auto readVbm = [&] {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(vbm);
        return node.valid() && std::strcmp(node->className(), "PagedLOD") == 0;
    };
    if (seconds(readOsgb) < 0 || seconds(readVbm) < 0)  // also warms the file cache and the readers
        return skyvue::bench::setupFailed("could not read the model back as osgb and as a cell-paged vbm");
    skyvue::bench::PairedRatios reads;
    std::vector<double> vbmTimes, osgbTimes;
    const bool ran = skyvue::bench::runRounds(reads, repeats, quick ? repeats : 3 * repeats, kTargetRatio, kNoiseCap,
                                              [&](skyvue::bench::PairedRatios& r) {
        const double first = seconds(readOsgb), subject = seconds(readVbm), second = seconds(readOsgb);
        if (first < 0 || subject < 0 || second < 0)
            return false;
        const bool odd = r.rounds() % 2 == 1;
        r.add(subject, odd ? second : first, odd ? first : second);
        vbmTimes.push_back(subject);
        osgbTimes.insert(osgbTimes.end(), {first, second});
        return true;
    });
    if (!ran)
        return skyvue::bench::setupFailed("a read of the model failed");

    using skyvue::bench::median;
    skyvue::bench::Targets targets(quick);
    const double wv = median(writeVbm), wo = median(writeOsgb);
    std::printf("scale: %d element geodes, 1 paged root, %d write repeats, %zu read rounds; files: vbm %ju bytes, "
                "osgb %ju bytes\n",
                geodes, repeats, reads.rounds(), std::uintmax_t(std::filesystem::file_size(vbm)),
                std::uintmax_t(std::filesystem::file_size(osgb)));
    std::printf("write: vbm %.4f s, osgb %.4f s, ratio vbm/osgb %.3f\n", wv, wo, wv / wo);
    std::printf("load:  vbm %.4f s, osgb %.4f s, ratio vbm/osgb %.3f (%.3f to %.3f)   target <= %.2f + noise %.3f "
                "(measured %.3f, capped at %.2f)%s\n",
                median(vbmTimes), median(osgbTimes), reads.ratio(), reads.lowest(), reads.highest(), kTargetRatio,
                reads.allowance(kNoiseCap), reads.noise(), kNoiseCap,
                targets.check(reads.met(kTargetRatio, kNoiseCap)));
    std::printf("registered by the engine library:");
    for (const BimRegistration& entry : bimRegistrations())
        std::printf(" %s%s", entry.name.c_str(), entry.available ? "" : " (missing)");
    std::printf("\n");
    std::printf("peak memory: %ld kB\n", skyvue::bench::peakResidentKiB());
    std::filesystem::remove_all(dir);
    return targets.exitCode();
}
