// Image files: input discovery, reading by any path, writing with the format of the extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using sun_align::path_from_text;
using sun_align::path_text;

namespace {

// Opened in binary mode so each byte lands on disk as given. The stream closes when the function
// returns, so a fixture is complete before the code under test reads it.
void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The temporary stream closes at the end of the statement. Listing tests write just "x" through
// it, because there only the name counts and the content is never decoded.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty vector, since the stream iterator is then at its end
// from the start. A comparison with encoded bytes still fails in that case.
std::vector<unsigned char> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes in memory and so serves two purposes: raw material for input files that tests then cut
// or patch, and the reference bytes that written files are compared with.
std::vector<unsigned char> encode(const std::string& ext, const cv::Mat& img,
                                  const std::vector<int>& params = {}) {
    std::vector<unsigned char> bytes;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the caller goes on with whatever bytes there are.
    EXPECT_TRUE(cv::imencode(ext, img, bytes, params));
    return bytes;
}

// A filled disc on a darker ground; 64 x 48 gives centre (32, 24) and radius 48 / 3 = 16. The
// three channels differ in both colours, so swapped channels would show in a round trip.
cv::Mat test_frame(int width = 64, int height = 48) {
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(20, 30, 40));
    cv::circle(img, {width / 2, height / 2}, std::min(width, height) / 3, cv::Scalar(200, 220, 240), -1);
    return img;
}

// Keeps the order of the paths, because the tests use it to check the sorting as well as the
// selection.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(path_text(p.filename()));
    return names;
}

// Lists everything in the folder, names with a leading dot included, so a leftover temporary file
// shows up. Sorted because directory iteration has no fixed order.
std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------------
// find_input_files

TEST(FindInputFiles, DefaultPatternsInBracketFolderListMatchingEntriesSortedByCodePoint) {
    TempDir tmp;
    const fs::path dir = tmp / "Serie [1]";  // brackets in the folder are no wildcard
    // This folder is expected in the result: the name decides, not the kind of entry. The folder
    // "sub" is missing there because no default pattern fits it.
    fs::create_directories(dir / "old.jpg");
    fs::create_directories(dir / "sub");
    for (const char* name :
         {"b.JPG", "a.jpeg", "c.Tif", "d.tiff", "e.png", "f.bmp", "notes.txt", ".IMG_0001.jpg", "Z.jpg",
          "IMG_10.jpg", "IMG_9.jpg", "_x.jpg", "1.jpg", "a.jpg.bak"}) {
        write_text(dir / name, "x");
    }
    // Fits the patterns but lies one level down, so its absence from the result proves that
    // subfolders are not searched.
    write_text(dir / "sub" / "inner.jpg", "x");

    const auto files = sun_align::find_input_files(dir);

    // Code point order puts digits before capitals, then the underscore, then small letters.
    // IMG_10 comes before IMG_9 because '1' is less than '9'; numbers are not compared by value.
    const std::vector<std::string> expected = {"1.jpg",  "IMG_10.jpg", "IMG_9.jpg", "Z.jpg",
                                               "_x.jpg", "a.jpeg",     "b.JPG",     "c.Tif",
                                               "d.tiff", "e.png",      "old.jpg"};
    EXPECT_EQ(names_of(files), expected);
    for (const auto& f : files) EXPECT_EQ(f.parent_path(), dir);
}

TEST(FindInputFiles, OverlappingPatternsListEachEntryOnce) {
    TempDir tmp;
    for (const char* name : {"a.jpg", "ab.png", "b.jpg"}) write_text(tmp / name, "x");
    // a.jpg fits both patterns and must appear once. The order holds across the patterns: results
    // merely appended pattern by pattern would give a.jpg, b.jpg, ab.png.
    EXPECT_EQ(names_of(sun_align::find_input_files(tmp.path(), {"*.jpg", "a*"})),
              (std::vector<std::string>{"a.jpg", "ab.png", "b.jpg"}));
}

TEST(FindInputFiles, EmptyPatternListMeansDefaultPatterns) {
    TempDir tmp;
    for (const char* name : {"a.jpg", "b.tif", "c.gif"}) write_text(tmp / name, "x");
    // The equality alone would also hold if both calls returned nothing, so the names are checked
    // next; c.gif shows that the defaults do not take every file.
    EXPECT_EQ(sun_align::find_input_files(tmp.path(), {}), sun_align::find_input_files(tmp.path()));
    EXPECT_EQ(names_of(sun_align::find_input_files(tmp.path(), {})),
              (std::vector<std::string>{"a.jpg", "b.tif"}));
}

TEST(FindInputFiles, FolderEndingInSeparatorJoinsWithoutDoubleSeparator) {
    TempDir tmp;
    write_text(tmp / "a.jpg", "x");
    const auto files = sun_align::find_input_files(path_from_text(path_text(tmp.path()) + "/"));
    ASSERT_EQ(files.size(), 1u);
    // Compared as text on purpose: path equality works element by element and would treat a
    // doubled separator as equal to a single one.
    EXPECT_EQ(path_text(files[0]), path_text(tmp.path()) + "/a.jpg");
}

TEST(FindInputFiles, MissingFolderOrFileGivesEmptyList) {
    TempDir tmp;
    write_text(tmp / "a.jpg", "x");
    EXPECT_TRUE(sun_align::find_input_files(tmp / "missing").empty());
    // The path given as the folder is a regular file whose own name fits the patterns. It is
    // neither listed itself nor reported as an error.
    EXPECT_TRUE(sun_align::find_input_files(tmp / "a.jpg").empty());
    EXPECT_TRUE(sun_align::find_input_files("").empty());
}

TEST(FindInputFiles, NonAsciiNamesMatchIgnoringCaseAndSortByCodePoint) {
    TempDir tmp;
    for (const char* name : {"Ärger.JPG", "zebra.jpg", "ärger2.jpg", "Öl.png"}) write_text(tmp / name, "x");
    // The pattern has a small ä and still finds the capital Ä, so case folding reaches beyond
    // ASCII. zebra.jpg and Öl.png stay out.
    EXPECT_EQ(names_of(sun_align::find_input_files(tmp.path(), {"ä*"})),
              (std::vector<std::string>{"Ärger.JPG", "ärger2.jpg"}));
    // Ä is U+00C4, Ö U+00D6, z U+007A, ä U+00E4.
    EXPECT_EQ(names_of(sun_align::find_input_files(tmp.path())),
              (std::vector<std::string>{"zebra.jpg", "Ärger.JPG", "Öl.png", "ärger2.jpg"}));
}

// One row of the table below; name and pattern stand in the order in which matches_pattern takes
// them.
struct MatchCase {
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(MatchesPattern, WindowsRulesTable) {
    // Rules worth knowing before changing the matcher: a leading dot needs a dot in the pattern,
    // so "*" skips ".hidden"; "[" without a closing bracket stands for itself; "]" right after "["
    // or "[!" is a member of the set; case is ignored inside ranges too. ÿ (U+00FF) and Ÿ (U+0178)
    // are a pair that no fixed offset of 0x20 connects. "*a*a*a.jpg" needs three letters a before
    // the extension, so "aa.jpg" fails after backtracking.
    const MatchCase cases[] = {
        {"IMG_0001.JPG", "*.jpg", true},
        {"a.Jpg", "*.jpg", true},
        {"a.tiff", "*.tif", false},
        {"a.jpeg", "*.jpg", false},
        {"a.jpg", "*.JPG", true},
        {".IMG_0001.jpg", "*.jpg", false},
        {".IMG_0001.jpg", ".*.jpg", true},
        {".hidden", "*", false},
        {"x", "*", true},
        {"", "*", true},
        {"ab", "?", false},
        {"a", "?", true},
        {"a1.jpg", "a[0-9].jpg", true},
        {"ab.jpg", "a[0-9].jpg", false},
        {"aB.jpg", "a[!0-9].jpg", true},
        {"a5.jpg", "a[!0-9].jpg", false},
        {"C.jpg", "[a-c].*", true},
        {"c.jpg", "[A-C].*", true},
        {"[a].jpg", "[[]a].jpg", true},
        {"[a.jpg", "[a.jpg", true},
        {"]x", "[]]x", true},
        {"-", "[a-]", true},
        {"b", "[!]]", true},
        {"]", "[!]]", false},
        {"ÄRGER.jpg", "ärger.*", true},
        {"ÿ.jpg", "Ÿ.JPG", true},
        {"Ωmega", "ω*", true},
        {"ДОМ.jpg", "дом.jpg", true},
        {"aaa.jpg", "*a*a*a.jpg", true},
        {"aa.jpg", "*a*a*a.jpg", false},
        {"a.jpg.jpg", "*.jpg", true},
        {"abc", "a*c*", true},
        {"abd", "a*c", false},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a failure, and the message identifies the row,
        // as the table has no labels.
        EXPECT_EQ(sun_align::matches_pattern(c.name, c.pattern), c.matches)
            << "name '" << c.name << "' pattern '" << c.pattern << "'";
    }
}

// A file's own name as a pattern lists that file and no other, whatever wildcard characters it holds.
TEST(FindInputFiles, LiteralPatternMatchesItsNameAlone) {
    // Each name comes with neighbours it must not catch. Used unescaped, "sun [1].mkv" would match
    // "sun 1.mkv" but not itself, and "a*b?.ser" would match all three of its neighbours.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"sun [1].mkv", {"sun 1.mkv", "sun [2].mkv"}},
        {"a*b?.ser", {"aXXbY.ser", "ab?.ser", "a*bc.ser"}},
        {"[!x].mp4", {"y.mp4", "!.mp4"}},
        {".hidden.mov", {"x.hidden.mov"}},
        {"plain.avi", {"plain.avi.avi"}},
    };
    for (const auto& [name, others] : cases) {
        const std::string pattern = sun_align::literal_pattern(name);
        // Both directions are needed: a pattern that matches nothing would pass the check of the
        // neighbours, and one that matches everything would pass this one.
        EXPECT_TRUE(sun_align::matches_pattern(name, pattern)) << name << " / " << pattern;
        for (const auto& other : others)
            EXPECT_FALSE(sun_align::matches_pattern(other, pattern)) << other << " / " << pattern;
    }
}

// ---------------------------------------------------------------------------------------------
// imread_unicode

enum class ReadOutcome { image, absent, error };

// A row of the input table. The outcomes map to the three ways a read can end: an optional with an
// image, an empty optional, or a thrown sun_align::Error. The reduced reads have their own column
// because a tiny picture may load in full and yet fail when reduced.
struct BadInputCase {
    const char* label;
    // Writes the input into the given folder and returns its path. The path may lead nowhere, as
    // in the two rows for missing entries.
    std::function<fs::path(const TempDir&)> make;
    ReadOutcome outcome;
    ReadOutcome reduced_outcome;  // at factors 2, 4 and 8
};

TEST(ImreadUnicode, BadAndUnusualInputsTable) {
    // Even at factor 8 the shorter side keeps more than one pixel (30 / 8 = 3.75), so rows built
    // from this frame never fail for being too small.
    const cv::Mat frame = test_frame(40, 30);
    const BadInputCase cases[] = {
        {"text file named x.jpg",
         [](const TempDir& t) {
             write_text(t / "x.jpg", "not an image at all");
             return t / "x.jpg";
         },
         ReadOutcome::absent, ReadOutcome::absent},
        {"empty file",
         [](const TempDir& t) {
             // An empty file is an error, while a file with undecodable content is merely absent.
             write_text(t / "empty.jpg", "");
             return t / "empty.jpg";
         },
         ReadOutcome::error, ReadOutcome::error},
        {"JPEG cut inside its header",
         [&](const TempDir& t) {
             auto bytes = encode(".jpg", frame);
             // The first 100 bytes end before any image data. This counts as absent, whereas the
             // next row, with its header whole and its data cut, is an error.
             bytes.resize(100);
             write_bytes(t / "cut.jpg", bytes);
             return t / "cut.jpg";
         },
         ReadOutcome::absent, ReadOutcome::absent},
        // The decoder would fill the rest with invented rows: refused as incomplete.
        {"JPEG cut halfway through its data",
         [](const TempDir& t) {
             // In a frame of 40 x 30 the headers make up so much of the file that half of it could
             // end before the image data begins.
             auto bytes = encode(".jpg", test_frame(400, 300));  // large enough for the data to dominate
             bytes.resize(bytes.size() / 2);
             write_bytes(t / "half.jpg", bytes);
             return t / "half.jpg";
         },
         ReadOutcome::error, ReadOutcome::error},
        {"folder named like an image",
         [](const TempDir& t) {
             fs::create_directories(t / "old.jpg");
             return t / "old.jpg";
         },
         ReadOutcome::error, ReadOutcome::error},
        {"missing path", [](const TempDir& t) { return t / "missing.jpg"; }, ReadOutcome::error,
         ReadOutcome::error},
        {"missing folder", [](const TempDir& t) { return t / "nowhere" / "a.jpg"; }, ReadOutcome::error,
         ReadOutcome::error},
        // OpenCV shrinks a reduced PNG with resize, which refuses a target size of 0 x 0.
        {"1x1 PNG",
         [](const TempDir& t) {
             write_bytes(t / "one.png", encode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))));
             return t / "one.png";
         },
         ReadOutcome::image, ReadOutcome::error},
        // libjpeg scales while decoding and rounds the size up.
        {"1x1 JPEG",
         [](const TempDir& t) {
             write_bytes(t / "one.jpg", encode(".jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))));
             return t / "one.jpg";
         },
         ReadOutcome::image, ReadOutcome::image},
        {"grey PNG",
         [&](const TempDir& t) {
             cv::Mat grey;
             // The file holds a single channel, yet the check at the end of the test demands three
             // 8-bit channels from every image.
             cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
             write_bytes(t / "grey.png", encode(".png", grey));
             return t / "grey.png";
         },
         ReadOutcome::image, ReadOutcome::image},
        {"16-bit PNG",
         [&](const TempDir& t) {
             cv::Mat deep;
             // 257 stretches the 8-bit range over 16 bits: 255 * 257 = 65535, and the disc's 240
             // becomes 61680. The reader has to bring this back to 8 bits.
             frame.convertTo(deep, CV_16UC3, 257.0);
             write_bytes(t / "deep.png", encode(".png", deep));
             return t / "deep.png";
         },
         ReadOutcome::image, ReadOutcome::image},
        {"PNG with alpha channel",
         [&](const TempDir& t) {
             cv::Mat rgba;
             cv::cvtColor(frame, rgba, cv::COLOR_BGR2BGRA);
             // Four channels in the file, three expected from the reader.
             write_bytes(t / "alpha.png", encode(".png", rgba));
             return t / "alpha.png";
         },
         ReadOutcome::image, ReadOutcome::image},
        // OpenCV's DICOM codec aborts the process on such bytes (found by fuzzing); they must never reach it.
        {"DICOM preamble behind a .jpg name",
         [](const TempDir& t) {
             // 128 bytes of preamble plus the five characters written below make 133.
             std::vector<unsigned char> bytes(133, 0);
             bytes[0] = 'M';
             // "MM" also opens a big-endian TIFF file, but zeros follow here in place of that
             // format's version number, so the bytes are not a TIFF signature either.
             bytes[1] = 'M';
             const char magic[] = "DICM;";
             // Copies five characters to offsets 128 to 132 and leaves out the terminating zero of
             // the literal, which would not fit into the vector.
             std::copy(magic, magic + 5, bytes.begin() + 128);
             write_bytes(t / "dicom.jpg", bytes);
             return t / "dicom.jpg";
         },
         ReadOutcome::absent, ReadOutcome::absent},
        {"BMP behind a .jpg name: the bytes decide, not the name",
         [&](const TempDir& t) {
             write_bytes(t / "bitmap.jpg", encode(".bmp", frame));
             return t / "bitmap.jpg";
         },
         ReadOutcome::image, ReadOutcome::image},
        {"BMP header claiming 30000 x -30000 pixels",
         [&](const TempDir& t) {
             // Starts from a valid file so that only the claimed size is wrong. In a BMP the width
             // sits at offset 18 and the height at 22, and no checksum covers them, so overwriting
             // the eight bytes is enough.
             auto bytes = encode(".bmp", frame);
             const unsigned char width[] = {0x30, 0x75, 0x00, 0x00};   // 30000, little-endian
             const unsigned char height[] = {0xD0, 0x8A, 0xFF, 0xFF};  // -30000: top-down rows
             std::copy(std::begin(width), std::end(width), bytes.begin() + 18);
             std::copy(std::begin(height), std::end(height), bytes.begin() + 22);
             write_bytes(t / "huge.bmp", bytes);
             return t / "huge.bmp";
         },
         ReadOutcome::error, ReadOutcome::error},
        {"PNM: a format no frame comes in",
         [&](const TempDir& t) {
             // OpenCV has a decoder for this format, so the absent result comes from the reader's
             // own choice of formats, made on the bytes as in the BMP row above.
             write_bytes(t / "frame.jpg", encode(".ppm", frame));
             return t / "frame.jpg";
         },
         ReadOutcome::absent, ReadOutcome::absent},
        {"PNG header claiming 20000 x 20000 pixels",
         [&](const TempDir& t) {
             // After the 8-byte signature the IHDR chunk has its length at offset 8, its type at
             // 12, the width at 16, the height at 20, five more bytes from 24 and its checksum at
             // 29.
             auto bytes = encode(".png", frame);
             const unsigned char side[] = {0x00, 0x00, 0x4E, 0x20};  // 20000, big-endian
             std::copy(std::begin(side), std::end(side), bytes.begin() + 16);
             std::copy(std::begin(side), std::end(side), bytes.begin() + 20);
             // A valid checksum: libpng, which reads the header, refuses a chunk whose CRC is wrong.
             std::uint32_t crc = 0xFFFFFFFFu;
             // The checksum covers the chunk's type and data but not its length: 4 + 13 = 17
             // bytes, offsets 12 to 28.
             for (std::size_t i = 12; i < 29; ++i) {
                 crc ^= bytes[i];
                 // One bit per round of the reflected CRC-32. 0u - (crc & 1u) is all ones when the
                 // lowest bit is set and zero otherwise, so the polynomial is applied only for a
                 // set bit, without a branch.
                 for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
             }
             crc ^= 0xFFFFFFFFu;
             // Stored with the highest byte first: i = 0 shifts by 24 and fills offset 29, i = 3
             // shifts by 0 and fills offset 32.
             for (std::size_t i = 0; i < 4; ++i)
                 bytes[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
             write_bytes(t / "huge.png", bytes);
             return t / "huge.png";
         },
         ReadOutcome::error, ReadOutcome::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for every row, so no row can see the files of another.
        TempDir tmp;
        const fs::path path = c.make(tmp);
        // Runs each row at every factor in the table that the program itself uses. The two traces
        // put the label and the factor into any failure message.
        for (const auto& entry : sun_align::REDUCE_FLAGS) {
            SCOPED_TRACE(entry.factor);
            switch (entry.factor == 1 ? c.outcome : c.reduced_outcome) {
                case ReadOutcome::image: {
                    const auto img = sun_align::imread_unicode(path, entry.imread_flag);
                    // ASSERT because the lines below dereference the optional. A failure here
                    // leaves the whole test, so later rows do not run.
                    ASSERT_TRUE(img.has_value());
                    // The reader's promise to its callers: 8-bit BGR whatever the file held, be it
                    // grey, 16-bit or with alpha.
                    EXPECT_EQ(img->type(), CV_8UC3);
                    EXPECT_FALSE(img->empty());
                    break;
                }
                case ReadOutcome::absent:
                    EXPECT_FALSE(sun_align::imread_unicode(path, entry.imread_flag).has_value());
                    break;
                case ReadOutcome::error:
                    EXPECT_THROW(sun_align::imread_unicode(path, entry.imread_flag), sun_align::Error);
                    break;
            }
        }
    }
}

// The reasons come in German, whatever the C library says, and name the file.
TEST(ImreadUnicode, ErrorsCarryTheReasonAndThePath) {
    TempDir tmp;
    write_text(tmp / "empty.jpg", "");
    fs::create_directories(tmp / "old.jpg");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The reader
    // has to recognise the kind of file first, or the test would hang.
    ASSERT_EQ(mkfifo((tmp / "pipe.jpg").c_str(), 0600), 0);
    // An empty optional also ends in "no error", so a read that wrongly reports the file as absent
    // fails the comparison below.
    const auto message_of = [](const fs::path& p) {
        try {
            (void)sun_align::imread_unicode(p);
        } catch (const sun_align::Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::pair<const char*, const char*> cases[] = {
        {"missing.jpg", "Datei oder Ordner nicht vorhanden: "},
        {"old.jpg", "ist ein Ordner: "},
        {"pipe.jpg", "keine gewöhnliche Datei: "},
        {"empty.jpg", "Datei ist leer: "},
    };
    for (const auto& [name, reason] : cases) {
        // The whole message is compared, so nothing may stand before the reason or after the path.
        EXPECT_EQ(message_of(tmp / name), reason + path_text(tmp / name));
    }
}

// OpenCV reduces PNG, TIFF and BMP only after decoding them and asserts (in English, with its source
// file) on a frame that would reduce to nothing; such a frame is refused in German.
TEST(ImreadUnicode, FrameTooSmallForTheReductionIsRefusedInGerman) {
    TempDir tmp;
    struct Case {
        const char* ext;
        cv::Size size;
        int factor;
    };
    // Sizes are width, then height. One side that is too short is enough: 7 / 8 is below one pixel
    // although 20 / 8 is not, and 3 / 4 is below one although 20 / 4 is 5.
    const Case cases[] = {{".png", {1, 1}, 2},  {".tif", {1, 1}, 2},  {".bmp", {1, 1}, 2},
                          {".png", {7, 20}, 8}, {".png", {20, 3}, 4}, {".tif", {3, 3}, 4}};
    for (const Case& c : cases) {
        const fs::path file = tmp / ("tiny" + std::string(c.ext));
        // Written with OpenCV directly, so a fault in imwrite_unicode cannot upset this test of
        // the reader.
        ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(c.size, CV_8UC3, cv::Scalar::all(200))));
        const int flags = sun_align::reduce_flag_for(c.factor);
        try {
            (void)sun_align::imread_unicode(file, flags);
            // Reached when the read returns at all, with an image or without one; both are wrong
            // here.
            ADD_FAILURE() << c.ext << " " << c.size << " at 1/" << c.factor << ": no error";
        } catch (const sun_align::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Bild zu klein für Downsample 1/" + std::to_string(c.factor) + ": " + path_text(file));
        }
    }
    // As small as the factor allows: reduced to one pixel, not refused.
    const fs::path two = tmp / "two.png";
    ASSERT_TRUE(cv::imwrite(two.string(), cv::Mat(cv::Size(2, 2), CV_8UC3, cv::Scalar::all(200))));
    const auto reduced = sun_align::imread_unicode(two, cv::IMREAD_REDUCED_COLOR_2);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->size(), cv::Size(1, 1));
}

TEST(ImreadUnicode, ReducedModesGiveTheDecodersReducedSize) {
    TempDir tmp;
    write_bytes(tmp / "f.jpg", encode(".jpg", test_frame(400, 300)));
    // Factor, width, height. Only the last row has a remainder: 300 / 8 = 37.5 comes out as 38,
    // because the JPEG decoder rounds up. Code that computes the reduced size itself by integer
    // division would get 37.
    const int expected[][3] = {{1, 400, 300}, {2, 200, 150}, {4, 100, 75}, {8, 50, 38}};
    for (const auto& [factor, w, h] : expected) {
        const auto img = sun_align::imread_unicode(tmp / "f.jpg", sun_align::reduce_flag_for(factor));
        ASSERT_TRUE(img.has_value());
        EXPECT_EQ(img->cols, w) << factor;
        EXPECT_EQ(img->rows, h) << factor;
    }
}

TEST(ImreadUnicode, UndecodableFileAfterGoodOneIsAbsentNotThePreviousFrame) {
    TempDir tmp;
    write_bytes(tmp / "good.png", encode(".png", test_frame()));
    auto broken = encode(".png", test_frame());
    // The signature takes 8 bytes and the IHDR chunk 25, so 40 bytes end inside the chunk that
    // follows.
    broken.resize(40);  // signature and IHDR survive, the image data does not
    write_bytes(tmp / "broken.png", broken);
    // The good file has to be read first: pixels left over from an earlier read could otherwise
    // not be mistaken for the result of the broken one.
    ASSERT_TRUE(sun_align::imread_unicode(tmp / "good.png").has_value());
    EXPECT_FALSE(sun_align::imread_unicode(tmp / "broken.png").has_value());
}

TEST(ReduceFlagFor, TableFactorsAndNoFallback) {
    // The pairs matter because a caller scales its coordinates by the factor while the decoder
    // shrinks by the flag; a mismatch would shift every position without an error.
    EXPECT_EQ(sun_align::reduce_flag_for(1), cv::IMREAD_COLOR);
    EXPECT_EQ(sun_align::reduce_flag_for(2), cv::IMREAD_REDUCED_COLOR_2);
    EXPECT_EQ(sun_align::reduce_flag_for(4), cv::IMREAD_REDUCED_COLOR_4);
    EXPECT_EQ(sun_align::reduce_flag_for(8), cv::IMREAD_REDUCED_COLOR_8);
    // A factor outside the table once fell back to 1/2 while the caller scaled by its own factor.
    EXPECT_THROW((void)sun_align::reduce_flag_for(3), sun_align::Error);
    EXPECT_THROW((void)sun_align::reduce_flag_for(0), sun_align::Error);
}

// ---------------------------------------------------------------------------------------------
// imwrite_unicode

TEST(ImwriteUnicode, ExtensionChoosesFormatAndParameters) {
    TempDir tmp;
    const cv::Mat img = test_frame();
    // Covers two rules at once: the extension counts in any case, and a fractional quality is cut
    // off, not rounded. 80.9 is encoded with 80.
    sun_align::imwrite_unicode(tmp / "out.JPG", img, 80.9);
    sun_align::imwrite_unicode(tmp / "out.png", img);
    sun_align::imwrite_unicode(tmp / "out.tiff", img);
    sun_align::imwrite_unicode(tmp / "out.jpeg", img);
    // The encoders are deterministic, so equal bytes prove equal parameters.
    EXPECT_EQ(read_bytes(tmp / "out.JPG"), encode(".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 80}));
    // Guards the line above: if quality 80 and 81 gave the same bytes for this picture, the
    // equality would prove nothing. It also rules out rounding up.
    EXPECT_NE(read_bytes(tmp / "out.JPG"), encode(".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 81}));
    EXPECT_EQ(read_bytes(tmp / "out.png"), encode(".png", img, {cv::IMWRITE_PNG_COMPRESSION, 3}));
    // The same guard for PNG: the explicit compression level really changes the bytes compared
    // with OpenCV's default.
    EXPECT_NE(read_bytes(tmp / "out.png"), encode(".png", img));
    EXPECT_EQ(read_bytes(tmp / "out.tiff"), encode(".tiff", img));
    // The call above passed no quality, so this pins the default at 95.
    EXPECT_EQ(read_bytes(tmp / "out.jpeg"), encode(".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 95}));
}

TEST(ImwriteUnicode, UmlautAndCommaPathRoundTrips) {
    TempDir tmp;
    const fs::path dir = tmp / path_from_text("Sonnenfinsternis, Görlitz ☀");
    fs::create_directories(dir);
    const fs::path file = dir / path_from_text("Bild Ä,ß 1.png");
    const cv::Mat img = test_frame();
    sun_align::imwrite_unicode(file, img);
    const auto back = sun_align::imread_unicode(file);
    ASSERT_TRUE(back.has_value());
    // The greatest difference over all pixels and channels. Zero can be demanded only because PNG
    // is lossless; a JPEG would fail here.
    EXPECT_EQ(cv::norm(*back, img, cv::NORM_INF), 0.0);
    EXPECT_EQ(names_of(sun_align::find_input_files(dir)), (std::vector<std::string>{"Bild Ä,ß 1.png"}));
}

TEST(ImwriteUnicode, NoUsableExtensionFailsWithOpenCvErrorAndWritesNothing) {
    TempDir tmp;
    const cv::Mat img = test_frame();
    // "out" has no extension and ".jpg" is a bare dot name. std::filesystem would report ".jpg" as
    // the extension of "..jpg", so asking it alone is not enough. "dir.jpg/" ends in a separator
    // and thus has an empty file name.
    for (const char* name : {"out", ".jpg", "..jpg", "out.xyz", "dir.jpg/"}) {
        SCOPED_TRACE(name);
        try {
            sun_align::imwrite_unicode(path_from_text(path_text(tmp.path()) + "/" + name), img);
            ADD_FAILURE() << "no error";
        } catch (const sun_align::Error& e) {
            // Checks only that the message mentions OpenCV and leaves the rest of the wording
            // free.
            EXPECT_NE(std::string(e.what()).find("OpenCV"), std::string::npos) << e.what();
        }
        // Runs for each name in turn, so the first one that leaves a file behind is shown by the
        // trace.
        EXPECT_TRUE(entries_of(tmp.path()).empty());
    }
}

TEST(ImwriteUnicode, EncodingFailureKeepsExistingFile) {
    TempDir tmp;
    write_text(tmp / "out.png", "old contents");
    // Two ways to fail before anything is written: a picture without pixels, and two channels, a
    // layout the encoder does not take. The pixel values of the second do not matter and stay
    // unset.
    EXPECT_THROW(sun_align::imwrite_unicode(tmp / "out.png", cv::Mat()), sun_align::Error);
    EXPECT_THROW(sun_align::imwrite_unicode(tmp / "out.png", cv::Mat(4, 4, CV_8UC2)), sun_align::Error);
    // No temporary file may remain beside the old one, whose content is then checked as well.
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"out.png"});
    const auto bytes = read_bytes(tmp / "out.png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old contents");
}

TEST(ImwriteUnicode, ReplacesExistingFileWholly) {
    TempDir tmp;
    // Written over in place without truncation, the file would keep a tail of x behind the image,
    // and the comparison of bytes would fail.
    write_text(tmp / "out.png", std::string(100000, 'x'));  // longer than the new image
    const cv::Mat img = test_frame();
    sun_align::imwrite_unicode(tmp / "out.png", img);
    EXPECT_EQ(read_bytes(tmp / "out.png"), encode(".png", img, {cv::IMWRITE_PNG_COMPRESSION, 3}));
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"out.png"});
}

TEST(ImwriteUnicode, UnwritableTargetFailsWithFileSystemErrorAndLeavesNoTemporaryFile) {
    TempDir tmp;
    fs::create_directories(tmp / "taken.png" / "inside");  // a non-empty folder cannot be replaced
    // The picture itself can be encoded, so the failure comes from the target alone.
    EXPECT_THROW(sun_align::imwrite_unicode(tmp / "taken.png", test_frame()), sun_align::Error);
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"taken.png"});
    // The folder in the way must survive with its content; clearing it to make room would be loss
    // of data.
    EXPECT_TRUE(fs::is_directory(tmp / "taken.png" / "inside"));

    try {
        sun_align::imwrite_unicode(tmp / "missing" / "a.png", test_frame());
        ADD_FAILURE() << "no error";
    } catch (const sun_align::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Datei oder Ordner nicht vorhanden: "), std::string::npos)
            << e.what();
        // The message has to name the path the caller asked for, not that of some temporary file.
        EXPECT_NE(std::string(e.what()).find(path_text(tmp / "missing" / "a.png")), std::string::npos)
            << e.what();
    }
}

}  // namespace
