// The photographer's metadata survives alignment: capture time and camera in every format, orientation
// consistent with the written pixels, and a source with damaged or without metadata still aligns.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "pipeline_harness.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

// Stamps small synthetic frames with EXIF, XMP and an ICC profile through Exiv2, aligns them with
// align_one or a whole pipeline run, and reads the outputs back to compare tags, shown size and
// pixels. write_source and read_metadata are the two ends of the round trip. The parameterised
// tests repeat for each extension in the suite's list, while the damaged-file and whole-run tests
// use JPEG alone. Each test works in its own TempDir object.
const cv::Size SIZE(160, 120);  // not square, so a quarter turn shows

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A made-up profile whose length field is right, which is all a container checks.
Exiv2::DataBuf fake_icc() {
    Exiv2::DataBuf icc(200);
    std::fill(icc.pData_, icc.pData_ + icc.size_, static_cast<Exiv2::byte>(7));
    // The first four bytes of an ICC profile are its size, big-endian: 0, 0, 0, 200 reads as 200,
    // the size of this buffer. A new buffer size has to be repeated here.
    icc.pData_[0] = 0;
    icc.pData_[1] = 0;
    icc.pData_[2] = 0;
    icc.pData_[3] = 200;
    return icc;
}

// The first test compares against these defaults as literals, so a changed value has to be changed
// there too.
struct Camera {
    std::string time = "2026:04:08 18:21:07";
    std::string make = "Kamerawerk";
    std::string model = "Sonne 24";
    int orientation = 0;  // 0: no tag
};

// Writes a disc frame and gives it EXIF, XMP and an ICC profile as a camera or editor would.
void write_source(const fs::path& path, const Camera& camera) {
    synth::write_image(path, synth::make_disc_frame(SIZE, {70.0, 55.0}, 30.0));
    auto image = Exiv2::ImageFactory::open(path.string());
    // Loads what the encoder left in the file. The set calls below then replace EXIF, XMP and the
    // profile in memory, and the file changes at writeMetadata.
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = camera.time;
    exif["Exif.Image.Make"] = camera.make;
    exif["Exif.Image.Model"] = camera.model;
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 4000);
    // The cast makes Exiv2 store the tag as an unsigned 16-bit value, the type EXIF gives to
    // orientation; a plain int would be stored as a signed 32-bit one.
    if (camera.orientation != 0)
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(camera.orientation);
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "Fotografin";
    image->setXmpData(xmp);
    Exiv2::DataBuf icc = fake_icc();
    image->setIccProfile(icc);
    image->writeMetadata();
}

// Holds copies, so they stay valid after read_metadata has let go of the Exiv2 image. The stored
// size is the one before any orientation tag is applied.
struct Read {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    std::string icc;
    int stored_w = 0;
    int stored_h = 0;
};

Read read_metadata(const fs::path& path) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    // Initialised by position, so this line depends on the field order of Read. The profile starts
    // empty and stays so for a file without one.
    Read r{image->exifData(), image->xmpData(), {}, image->pixelWidth(), image->pixelHeight()};
    if (image->iccProfileDefined()) {
        r.icc.assign(reinterpret_cast<const char*>(image->iccProfile()->pData_),
                     static_cast<std::size_t>(image->iccProfile()->size_));
    }
    return r;
}

// A missing key gives "(fehlt)", so a comparison fails with readable text instead of reading past
// the end, and shown_size takes it for no quarter turn.
std::string tag(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("(fehlt)") : it->toString();
}

// The size a viewer shows: the stored size, turned by a quarter when the tag says so.
cv::Size shown_size(const Read& r) {
    const std::string o = tag(r.exif, "Exif.Image.Orientation");
    // Values 5 to 8 swap width and height: 160 x 120 stored with tag 6 is shown as 120 x 160. A 3
    // is a half turn and keeps the size.
    const bool quarter = o == "5" || o == "6" || o == "7" || o == "8";
    return quarter ? cv::Size(r.stored_h, r.stored_w) : cv::Size(r.stored_w, r.stored_h);
}

void align(const fs::path& src, const fs::path& out, bool copy_metadata = true) {
    align_one(src, out, 70.0, 55.0, 1.0, std::nullopt, std::nullopt, 95, copy_metadata);
}

// The parameter is a file extension with its dot and picks the format of both source and output.
class MetadataCopy : public testing::TestWithParam<std::string> {
  protected:
    TempDir tmp;
};

TEST_P(MetadataCopy, CaptureTimeCameraXmpAndProfileSurviveAndPixelsStayTheSame) {
    const std::string ext = GetParam();
    const fs::path src = tmp / ("quelle" + ext);
    write_source(src, Camera{});
    align(src, tmp / ("mit" + ext));
    align(src, tmp / ("ohne" + ext), false);

    const Read out = read_metadata(tmp / ("mit" + ext));
    EXPECT_EQ(tag(out.exif, "Exif.Photo.DateTimeOriginal"), "2026:04:08 18:21:07");
    EXPECT_EQ(tag(out.exif, "Exif.Image.Make"), "Kamerawerk");
    EXPECT_EQ(tag(out.exif, "Exif.Image.Model"), "Sonne 24");
    EXPECT_EQ(tag(out.exif, "Exif.Photo.ExposureTime"), "1/4000");
    const auto creator = out.xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(creator, out.xmp.end());
    EXPECT_EQ(creator->toString(), "Fotografin");
    const Exiv2::DataBuf icc = fake_icc();
    EXPECT_EQ(out.icc,
              std::string(reinterpret_cast<const char*>(icc.pData_), static_cast<std::size_t>(icc.size_)));

    // Metadata changes no pixel (a TIFF's own structure tags must not be taken from the source).
    const cv::Mat with = cv::imread((tmp / ("mit" + ext)).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat without = cv::imread((tmp / ("ohne" + ext)).string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(with.empty());
    // Also catches an empty second image, whose size is 0 x 0. It has to come before cv::norm,
    // which throws when the sizes differ.
    ASSERT_EQ(with.size(), without.size());
    EXPECT_EQ(cv::norm(with, without, cv::NORM_INF), 0.0);
}

TEST_P(MetadataCopy, TurnedSourceIsShownTheSameWayAsItsOutput) {
    const std::string ext = GetParam();
    for (const int orientation : {3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const fs::path src = tmp / ("gedreht" + ext);
        const fs::path out = tmp / ("aus" + ext);
        Camera camera;
        camera.orientation = orientation;
        write_source(src, camera);
        align(src, out);
        // Passes for pixels kept with the tag copied and for pixels turned with the tag reset.
        // Turned pixels under the old tag 6 would show 160 x 120 where the source shows 120 x 160.
        EXPECT_EQ(shown_size(read_metadata(out)), shown_size(read_metadata(src)));
        // The program's own decoder too sees the output as it sees the source.
        EXPECT_EQ(cv::imread(out.string()).size(), cv::imread(src.string()).size());
    }
}

TEST_P(MetadataCopy, SourceWithoutMetadataGivesTheSameBytesAsBefore) {
    const std::string ext = GetParam();
    const fs::path src = tmp / ("nackt" + ext);
    synth::write_image(src, synth::make_disc_frame(SIZE, {70.0, 55.0}, 30.0));
    align(src, tmp / ("mit" + ext));
    align(src, tmp / ("ohne" + ext), false);
    // Compares whole files, so even an empty metadata block added to the container would fail.
    EXPECT_EQ(read_all(tmp / ("mit" + ext)), read_all(tmp / ("ohne" + ext)));
}

// GoogleTest allows no dot in a parameter name, so ".jpg" becomes "jpg".
INSTANTIATE_TEST_SUITE_P(Formats, MetadataCopy, testing::Values(".jpg", ".png", ".tif"),
                         [](const auto& param_info) { return std::string(param_info.param).substr(1); });

// An APP1 segment that claims to be EXIF but holds a broken TIFF structure.
std::string jpeg_with_damaged_exif() {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", synth::make_disc_frame(SIZE, {70.0, 55.0}, 30.0), jpeg);
    // The explicit 14 keeps the NUL bytes, at which the literal would otherwise end. After the
    // little-endian TIFF mark "II*" comes the directory offset 0x7fffffff, far beyond the segment.
    std::string payload("Exif\0\0II*\0\xff\xff\xff\x7f", 14);
    payload += std::string(64, '\xee');
    // A JPEG segment length counts its own two bytes: 14 + 64 + 2 = 80, written high byte first as
    // 0x00 0x50.
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xff\xe1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xff);
    segment += payload;
    std::string bytes(jpeg.begin(), jpeg.end());
    // Offset 2 is just behind the two-byte start-of-image marker.
    bytes.insert(2, segment);
    return bytes;
}

TEST(MetadataDamaged, FrameStillAligns) {
    TempDir tmp;
    const fs::path src = tmp / "kaputt.jpg";
    std::ofstream(src, std::ios::binary) << jpeg_with_damaged_exif();
    // Shows that the damage is confined to the metadata: the pixels still decode.
    ASSERT_FALSE(cv::imread(src.string()).empty());
    EXPECT_NO_THROW(align(src, tmp / "aus.jpg"));
    EXPECT_FALSE(cv::imread((tmp / "aus.jpg").string()).empty());
}

TEST(MetadataInARun, EveryFrameKeepsItsOwnCaptureTime) {
    TempDir tmp;
    synth::SeriesRecipe recipe = testing_support::small_series(4);
    recipe.extension = ".jpg";
    for (const auto& t : synth::write_series(tmp / "in", recipe)) {
        auto image = Exiv2::ImageFactory::open((tmp / "in" / t.file).string());
        Exiv2::ExifData exif;
        exif["Exif.Photo.DateTimeOriginal"] = "2026:04:08 18:21:0" + std::to_string(t.index);
        image->setExifData(exif);
        image->writeMetadata();
    }
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    // Two workers, so that metadata mixed up between frames in progress could show.
    o.workers = 2;
    o.numbers_only = true;
    const auto r = testing_support::run_recorded(o);
    ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
    // A left-out frame would shift the numbering, and k - 1 below would name the wrong source:
    // 1.jpg is expected to carry the time ending in 00.
    ASSERT_EQ(r.summary->n_ok, 4);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(tag(read_metadata(tmp / "out" / (std::to_string(k) + ".jpg")).exif,
                      "Exif.Photo.DateTimeOriginal"),
                  "2026:04:08 18:21:0" + std::to_string(k - 1));
    }
}

}  // namespace
}  // namespace sun_align

#pragma GCC diagnostic pop
