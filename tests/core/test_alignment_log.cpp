// Reading the alignment log back: columns by name, quoting, line ends, and the errors a reader reports.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

// What the writer makes of a frame with a quoted name, one left out without a detection, and one plain.
std::string written_log(const fs::path& dir) {
    const std::vector<fs::path> files = {"in/a,\"1\".png", "in/b.png", "in/c.png"};
    // The log multiplies these by the factor 4 passed below: 10.25 becomes 41, 2.5 becomes 10, and
    // a third becomes 4/3, which has no short decimal form. The frame without a detection gets
    // empty raw cells.
    const std::vector<std::optional<Circle>> detect = {Circle{10.25, 1.0 / 3.0, 2.5}, std::nullopt,
                                                       Circle{12.5, 20.5, 30.5}};
    // These are written unmultiplied and rounded to two decimals, 0.666 as 0.67 and 1234.5678 as
    // 1234.57, so reading back gives the rounded numbers.
    const std::vector<Circle> full = {{20.5, 0.666, 5.0}, {-0.5, 1234.5678, 61.0}, {25, 41, 61}};
    const std::vector<std::optional<fs::path>> out = {fs::path("out/1_a,\"1\".png"), std::nullopt,
                                                      fs::path("out/2_c.png")};
    write_alignment_log(dir / "log.csv", files, detect, {true, false, true}, {false, true, false}, full, out,
                        4);
    // Binary mode keeps the CR LF line ends as they stand in the file; text mode would turn them
    // into LF on Windows.
    std::ifstream in(dir / "log.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AlignmentLog, ReadsBackWhatTheWriterWrote) {
    TempDir dir;
    written_log(dir.path());
    const auto rows = read_alignment_log(dir / "log.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].index, 0);
    EXPECT_EQ(rows[0].source_file, "a,\"1\".png");
    EXPECT_EQ(rows[0].output_file, "1_a,\"1\".png");
    EXPECT_EQ(rows[0].raw_cx, 41.0);
    EXPECT_EQ(rows[0].raw_cy, 4.0 / 3.0);  // shortest round trip: every digit comes back
    EXPECT_EQ(rows[0].raw_r, 10.0);
    EXPECT_TRUE(rows[0].accepted);
    EXPECT_FALSE(rows[0].skipped);
    EXPECT_EQ(rows[0].used_cy_full, 0.67);
    EXPECT_EQ(rows[1].output_file, SKIPPED_OUTPUT_NAME);
    // A left-out frame has no raw circle but still carries the used one, so the empty cells must
    // not shift the columns after them.
    EXPECT_FALSE(rows[1].raw_cx || rows[1].raw_cy || rows[1].raw_r);
    EXPECT_TRUE(rows[1].skipped);
    EXPECT_EQ(rows[1].used_cx_full, -0.5);
    EXPECT_EQ(rows[1].used_cy_full, 1234.57);
    EXPECT_EQ(rows[2].index, 2);
    EXPECT_EQ(rows[2].used_r_full, 61.0);
}

// The same rows however the file is laid out: LF instead of CR LF, columns in another order with one the
// reader does not know, an empty line, no line end after the last row.
TEST(AlignmentLog, LayoutDoesNotChangeTheRows) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string header =
        "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,"
        "used_r_full";
    const std::string row0 = "0,\"a,1.jpg\",1_a.jpg,100.5,50,30,True,False,100.50,50.00,30.00";
    // Three empty cells in a row have to be read as missing raw values, not as invalid numbers.
    const std::string row1 = "1,b.jpg,(uebersprungen),,,,False,True,101.00,51.00,30.00";
    // The third case mixes CR LF and LF within one text. In the fourth, the unknown column's
    // second value is y followed by one quote mark, written doubled inside quotes. It has to be
    // parsed correctly although nobody asks for it, or the fields after it would be cut in the
    // wrong place.
    const Case cases[] = {
        {"CR LF", header + "\r\n" + row0 + "\r\n" + row1 + "\r\n"},
        {"LF", header + "\n" + row0 + "\n" + row1 + "\n"},
        {"no final line end, empty lines", header + "\r\n\r\n" + row0 + "\n\n" + row1},
        {"other order, extra column",
         "extra,used_r_full,used_cy_full,used_cx_full,skipped,accepted,raw_r,raw_cy,raw_cx,output_file,"
         "source_file,index\r\n"
         "x,30.00,50.00,100.50,False,True,30,50,100.5,1_a.jpg,\"a,1.jpg\",0\r\n"
         "\"y\"\"\",30.00,51.00,101.00,True,False,,,,(uebersprungen),b.jpg,1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = parse_alignment_log(c.text);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].source_file, "a,1.jpg");
        EXPECT_EQ(rows[0].output_file, "1_a.jpg");
        EXPECT_EQ(rows[0].raw_cx, 100.5);
        EXPECT_EQ(rows[0].raw_cy, 50.0);
        EXPECT_TRUE(rows[0].accepted);
        EXPECT_EQ(rows[0].used_cx_full, 100.5);
        EXPECT_EQ(rows[1].index, 1);
        EXPECT_FALSE(rows[1].raw_r);
        EXPECT_FALSE(rows[1].accepted);
        EXPECT_TRUE(rows[1].skipped);
        EXPECT_EQ(rows[1].used_cy_full, 51.0);
    }
}

TEST(AlignmentLog, RefusesWhatIsNoLogWithAGermanMessage) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::string header =
        "index,source_file,output_file,raw_cx,raw_cy,raw_r,accepted,skipped,used_cx_full,used_cy_full,"
        "used_r_full\r\n";
    const Case cases[] = {
        {"empty", "", "Protokoll ist leer."},
        {"only line ends", "\r\n\n", "Protokoll ist leer."},
        {"missing column", "index,source_file,output_file\r\n0,a.jpg,1_a.jpg\r\n",
         "Protokoll: Spalte 'raw_cx' fehlt."},
        {"short row", header + "0,a.jpg,1_a.jpg,1,2,3,True,False,1,2\r\n",
         "Protokoll, Zeile 2: zu wenige Felder."},
        {"used not a number", header + "0,a.jpg,1_a.jpg,1,2,3,True,False,x,2,3\r\n",
         "Protokoll, Zeile 2: ungültige Zahl."},
        {"used not finite", header + "0,a.jpg,1_a.jpg,1,2,3,True,False,1,nan,3\r\n",
         "Protokoll, Zeile 2: ungültige Zahl."},
        {"raw not a number",
         header + "0,a.jpg,1_a.jpg,1,2,3,True,False,1,2,3\r\n1,b.jpg,2_b.jpg,1,2y,3,True,"
                  "False,1,2,3\r\n",
         "Protokoll, Zeile 3: ungültige Zahl."},
        {"index not an integer", header + "0.5,a.jpg,1_a.jpg,1,2,3,True,False,1,2,3\r\n",
         "Protokoll, Zeile 2: ungültige Zahl."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_alignment_log(c.text);
            // A non-fatal failure, so the remaining cases still run when one text is wrongly
            // accepted.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    TempDir dir;
    // A file that cannot be opened is reported with the same error type as a bad text.
    EXPECT_THROW(read_alignment_log(dir / "missing.csv"), Error);
}

TEST(AlignmentLog, HeaderIsTheColumnListInOrder) {
    TempDir dir;
    const std::string text = written_log(dir.path());
    std::string header;
    // Builds the expected header from the column list, so the test follows a change of that list
    // and still holds the writer to its order.
    for (const auto name : ALIGNMENT_LOG_COLUMNS) {
        if (!header.empty()) header += ',';
        header += name;
    }
    EXPECT_EQ(text.substr(0, text.find("\r\n")), header);
    // Looks up the last and the first column by enumerator, which ties both ends of the list to
    // the enumeration.
    EXPECT_EQ(column_name(LogColumn::used_r_full), "used_r_full");
    EXPECT_EQ(column_name(LogColumn::index), "index");
}

}  // namespace
}  // namespace sun_align
