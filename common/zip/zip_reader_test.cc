/*
 * Tests for ZipArchive that feed it archives from fixture files made by external tools, or built
 * in memory by build_zip, often with one field patched at a known offset of the standard ZIP
 * record layout. Each test checks some of what the reader reports: member names in central
 * directory order, the total uncompressed size, the first member that fails its check, the
 * extracted tree, and which of the reader's error types it raises. Extracted folders are compared
 * with a Tree map whose keys are '/'-joined relative paths, folders ending in '/'. The window
 * tests place records around ZipMemberReader::kChunkSize.
 */
#include "common/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "common/base/interrupt.h"
#include "common/files/file_system.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "common/text/utf8.h"
#include "common/zip/zip_member_reader.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::read_file;
using testing::TempTree;
using testing::ZipEntry;
using testing::ZipLayout;
using Tree = std::map<std::string, std::string>;  // relative path -> content; folders end in '/'

// 2^40 bytes, far beyond any archive here; it serves as a declared member size and as a ZIP64
// locator offset that points outside the file.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
// Six bytes of UTF-8, three per syllable, used in a folder name, a member name and the sample
// tree.
const std::string kHangul = "\xED\x95\x9C\xEA\xB8\x80";  // 한글
// An end record's signature and fields, as an archive comment may hold them.
const std::string kFakeEndRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// The archives that common/zip/testdata/make_zip_fixtures.py made with `zip` and zipfile.
std::string fixture(std::string_view name) {
  // The folder comes from the DAMSUL_ZIP_TESTDATA macro, and the path goes through utf8_to_path
  // like every other non-ASCII path in these tests.
  const std::string bytes =
      read_file(utf8_to_path(std::string(DAMSUL_ZIP_TESTDATA "/") + std::string(name)));
  // The test goes on after this failure, so the empty bytes make the later checks of the same case
  // fail too.
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The tree that the fixture script archives.
Tree sample_tree(bool with_big_file) {
  // Without big.txt the file data add up to 22 bytes: 15 for main.py, 0 for __init__.py and 7 for
  // the Korean-named file.
  Tree tree = {{"main.py", "print('hello')\n"},
               {"pkg/", ""},
               {"pkg/__init__.py", ""},
               {"pkg/" + kHangul + ".txt", "\xEB\x82\xB4\xEC\x9A\xA9\n"}};
  if (with_big_file) tree["big.txt"] = repeated("0123456789abcdef\n", 40000);
  return tree;
}

// Each path is rebuilt from its components with '/', so keys look the same on every platform.
// Every folder is listed, including ones that only exist because a file lies below them.
Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name;
    for (const fs::path& part : entry.path().lexically_relative(root)) {
      if (!name.empty()) name += '/';
      name += path_to_utf8(part);
    }
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = read_file(entry.path());
    }
  }
  return tree;
}

// The order is whatever for_each_member visits, which the tests expect to be the central directory
// order.
std::vector<std::string> names_of(const ZipArchive& archive) {
  std::vector<std::string> names;
  archive.for_each_member([&](const ZipMember& member) { names.push_back(member.name); });
  return names;
}

// The bytes are moved into the memory file, so no second copy is made here.
ZipArchive from_bytes(std::string bytes) { return ZipArchive(memory_file(std::move(bytes))); }

// Reads a little-endian field, starting from its highest byte. For example, bytes 0x34 0x12 with
// width 2 give 0x12 first, then (0x12 << 8) | 0x34 = 0x1234.
std::uint64_t field(const std::string& bytes, std::size_t pos, int width) {
  std::uint64_t value = 0;
  for (int i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes.at(pos + i));
  return value;
}

// Writes the value little-endian, lowest byte first, and drops any bits above the width:
// 0xFFFFFFFF written with width 2 becomes 0xFFFF. at() throws if the field runs past the end.
std::string patched(std::string bytes, std::size_t pos, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(pos + i) = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// Offsets of records in archives without a comment.
std::size_t end_record(const std::string& bytes) { return bytes.size() - 22; }
// The search starts at offset 0, so it returns the first central directory header signature in the
// bytes.
std::size_t directory_start(const std::string& bytes) {
  return bytes.find(std::string("PK\x01\x02", 4));
}
// n = 0 gives the directory start. Each further step searches from one byte past the previous
// header, so the n-th header is found in directory order.
std::size_t nth_entry(const std::string& bytes, int n) {
  std::size_t pos = directory_start(bytes);
  for (int i = 0; i < n; ++i) pos = bytes.find(std::string("PK\x01\x02", 4), pos + 1);
  return pos;
}

// Error types by what the caller sees of them.
enum class Outcome { kNone, kDamaged, kUnsupported, kOther };

// Catch order matters. The reader's two error types fill the message. Anything else, including
// OsError and standard exceptions, counts as kOther and leaves the message untouched.
template <typename Action>
Outcome outcome_of(Action action, std::string* message = nullptr) {
  try {
    action();
    return Outcome::kNone;
  } catch (const DamagedArchiveError& e) {
    if (message) *message = e.message();
    return Outcome::kDamaged;
  } catch (const UnsupportedArchiveError& e) {
    if (message) *message = e.message();
    return Outcome::kUnsupported;
  } catch (...) {
    return Outcome::kOther;
  }
}

// Each case gives the names in directory order, the total uncompressed size, and the tree that
// extraction must produce. The fixture writers list members in different orders, and some of them
// record no folder members.
TEST(ZipReaderTest, ReadsTestsAndExtractsArchivesOfEveryWriter) {
  // 30 bytes × 25,000 = 750,000 bytes of stored data.
  const std::string big_stored = repeated("stored data in several chunks\n", 25000);
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    std::uint64_t total;
    Tree tree;
  } cases[] = {
      {"zip, stored",
       fixture("zip_stored.zip"),
       {"main.py", "pkg/", "pkg/__init__.py", "pkg/" + kHangul + ".txt"},
       22,
       sample_tree(false)},
      {"zip, deflate",
       fixture("zip_deflate.zip"),
       {"main.py", "big.txt", "pkg/", "pkg/__init__.py", "pkg/" + kHangul + ".txt"},
       680022,
       sample_tree(true)},
      {"zip from a pipe: ZIP64 local header, data descriptor, a named pipe member",
       fixture("zip_stream.zip"),
       {"-"},
       15,
       {{"-", "print('hello')\n"}}},
      {"zipfile, deflate",
       fixture("py_deflate.zip"),
       {"big.txt", "main.py", "pkg/__init__.py", "pkg/" + kHangul + ".txt"},
       680022,
       sample_tree(true)},
      {"zipfile, data descriptors",
       fixture("py_stream.zip"),
       {"big.txt", "main.py", "pkg/__init__.py", "pkg/" + kHangul + ".txt"},
       680022,
       sample_tree(true)},
      {"zipfile, ZIP64 extra fields and end record",
       fixture("py_zip64.zip"),
       {"big.txt", "main.py", "pkg/__init__.py", "pkg/" + kHangul + ".txt"},
       680022,
       sample_tree(true)},
      {"zipfile, empty", fixture("py_empty.zip"), {}, 0, {}},
      {"ZIP64 fields, and a comment that holds an end record signature",
       build_zip({{.name = "a", .data = "alpha", .zip64 = true},
                  {.name = "d/b", .data = big_stored, .deflate = true, .zip64 = true}},
                 {.zip64_end = true, .comment = kFakeEndRecord + "and more comment"}),
       {"a", "d/b"},
       5 + big_stored.size(),
       {{"a", "alpha"}, {"d/", ""}, {"d/b", big_stored}}},
      {"a stored member of several chunks",
       build_zip({{.name = "s", .data = big_stored}}),
       {"s"},
       big_stored.size(),
       {{"s", big_stored}}},
      {"code page 437 name",
       build_zip({{.name = "\x80t.txt", .data = "x"}}),
       {"\xC3\x87t.txt"},
       1,
       {{"\xC3\x87t.txt", "x"}}},
  };
  // The code page 437 case has byte 0x80 in its name and no UTF-8 flag. The reader reports that
  // name, and writes it, as the two-byte UTF-8 form the case lists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh temporary tree per case keeps one case's output from mixing with another's.
    TempTree tree;
    // Opened by path from a folder with a Korean name: Windows must use wide names.
    const fs::path file = tree.file(kHangul + " folder/patch.zip", c.bytes);
    // This opens the archive through its path, not through memory_file like the other tests.
    const ZipArchive archive(file);
    EXPECT_EQ(names_of(archive), c.names);
    EXPECT_EQ(archive.total_uncompressed_size(), c.total);
    // nullopt means every member passed its check.
    EXPECT_EQ(archive.first_bad_member(), std::nullopt);

    const fs::path out = tree.folder("out");
    archive.extract_all(out);
    // The expected trees include folders such as "d/" that no member names, so extraction must
    // create the folders on each member's way.
    EXPECT_EQ(tree_of(out), c.tree);
  }
}

// The tree that extracting `entries` gives: every file with its data, every
// folder on the way (names without unsafe parts).
Tree tree_of_entries(const std::vector<ZipEntry>& entries) {
  // For example, "m/abc.txt" gives "m/" and the file. A name ending in '/' gives only its folders,
  // the last of them being the member itself.
  Tree tree;
  for (const ZipEntry& entry : entries) {
    std::string path;
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
      tree[entry.name.substr(0, slash + 1)] = "";
    }
    if (entry.name.back() != '/') tree[entry.name] = entry.data;
  }
  return tree;
}

// Text that deflate shrinks, and bytes it cannot.
std::string text_of(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + "\n";
  return text.substr(0, size);
}
std::string noise_of(std::size_t size) {
  // The fixed seed makes every run build the same archive, so a failing case can be reproduced.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The window size that the layout cases below are measured against.
constexpr std::size_t kWindow = ZipMemberReader::kChunkSize;

// A stored member whose local record (30 bytes, the name "f", the data) ends
// `before_edge` bytes before the end of the reader's first window.
ZipEntry filler_up_to(std::size_t before_edge) {
  // The 30-byte header plus the 1-byte name is 31 bytes, so the data size puts the record's end at
  // kWindow - before_edge. With before_edge 1, only the first byte of the next header lies in the
  // first window. This holds when this record is at offset 0 and before_edge + 31 <= kWindow.
  return {.name = "f", .data = std::string(kWindow - before_edge - 31, 'f')};
}

// The reader goes through the archive in windows: whatever a member's record
// meets the edge of one (its header, its name, its data, its end), it is read whole.
TEST(ZipReaderTest, MembersAreReadWholeWhereverTheyMeetAWindowsEdge) {
  // The 30-byte fixed header plus the 9-byte name.
  const std::string name = "m/abc.txt";  // 39 bytes of local header with the name
  const struct {
    std::size_t before_edge;  // where the second member's local header begins
    std::size_t size;
    bool deflate;
  } cases[] = {
      {1, 500, false},  {29, 500, false},  {30, 500, false},    {35, 500, false},
      {39, 500, false}, {40, 500, false},  {40, 1, false},      {39 + 500, 500, false},
      {1, 5'000, true}, {35, 5'000, true}, {45, 5'000, true},   {100, 300'000, true},
      {39, 0, false},   {39, 0, true},     {5, kWindow, false}, {60, 2 * kWindow, false},
  };
  // The cases cut the second member's record at different places. 29 cuts the fixed fields, 30
  // ends them at the edge, 35 splits the name, and 39 ends the name at the edge. 39 + 500 ends 500
  // stored bytes exactly at the edge. Size 0 puts the end of an empty member there. kWindow and 2
  // * kWindow make data larger than one window.
  for (const auto& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.before_edge) + " bytes before the edge, " +
                 std::to_string(c.size) + " bytes" + (c.deflate ? ", deflate" : ""));
    const std::vector<ZipEntry> entries = {
        filler_up_to(c.before_edge),
        {.name = name, .data = text_of(c.size), .deflate = c.deflate},
        {.name = "last", .data = "end"}};
    const std::string bytes = build_zip(entries);
    // This checks the layout arithmetic. The local header signature and the byte build_zip writes
    // after it must be found exactly at the intended offset, not later.
    ASSERT_EQ(
        bytes.find(std::string("PK\x03\x04", 4) + std::string(1, '\x2d'), kWindow - c.before_edge),
        kWindow - c.before_edge);
    const ZipArchive archive = from_bytes(bytes);
    EXPECT_EQ(archive.first_bad_member(), std::nullopt);
    TempTree tree;
    // tree_of_entries ignores order, so only the contents and folders have to match.
    archive.extract_all(tree.root());
    EXPECT_EQ(tree_of(tree.root()), tree_of_entries(entries));
  }
}

// Sound archives in the less common layouts that the windows must follow: what
// only the local header says, data descriptors between members, empty members,
// a central directory in another order than the data, or larger than its window.
TEST(ZipReaderTest, ReadsLayoutsOfStreamingWritersAndLargeDirectories) {
  // 4,000 members spread over seven folders, with names up to about 90 bytes longer. For example,
  // i = 95 gives "pkg4/nnnnn95.py". Every other member is deflated.
  std::vector<ZipEntry> many;
  for (int i = 0; i < 4'000; ++i) {
    many.push_back({.name = "pkg" + std::to_string(i % 7) + "/" + std::string(i % 90, 'n') +
                            std::to_string(i) + ".py",
                    .data = "x = " + std::to_string(i) + "\n",
                    .deflate = i % 2 == 0});
  }
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    ZipLayout layout;
  } cases[] = {
      {"data descriptors with and without their signature",
       {{.name = "a", .data = text_of(3'000), .deflate = true, .descriptor = true},
        {.name = "b", .data = "stored", .descriptor = true, .descriptor_signature = false},
        {.name = "c",
         .data = text_of(70'000),
         .deflate = true,
         .descriptor = true,
         .descriptor_signature = false},
        {.name = "d", .data = "after them"}},
       {}},
      {"data descriptors of ZIP64 sizes",
       {{.name = "a", .data = text_of(2'000), .deflate = true, .zip64 = true, .descriptor = true},
        {.name = "b", .data = "", .zip64 = true, .descriptor = true}},
       {.zip64_end = true}},
      {"empty members, the last one's local header ending where the directory begins",
       {{.name = "stored", .data = ""},
        {.name = "deflate", .data = "", .deflate = true},
        {.name = "folder/"},
        {.name = "z", .data = ""}},
       {}},
      {"local headers with an extra field of their own, and zeros or another method where "
       "the directory has the values",
       {{.name = "a",
         .data = text_of(1'000),
         .deflate = true,
         .local_extra = std::string(300, 'x')},
        {.name = "b", .data = "data", .local_method = 8},
        {.name = "c", .data = text_of(900), .deflate = true, .local_method = 0}},
       {}},
      {"a deflate member larger than the window, in whatever it holds",
       {{.name = "big", .data = noise_of(3 * kWindow), .deflate = true},
        {.name = "after", .data = "x"}},
       {}},
      {"a central directory in another order than the data",
       {{.name = "a", .data = "one"},
        {.name = "b/c", .data = "two", .deflate = true},
        {.name = "d", .data = text_of(400'000)}},
       {.directory_order = {2, 0, 1}}},
      {"a central directory larger than its window", many, {}},
  };
  // Each layout must give the names in directory order, pass every member check, and extract to
  // the tree its entries describe.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ZipArchive archive = from_bytes(build_zip(c.entries, c.layout));
    std::vector<std::string> names;
    // With directory_order {2, 0, 1}, the expected names are "d", "a", "b/c".
    if (c.layout.directory_order.empty()) {
      for (const ZipEntry& entry : c.entries) names.push_back(entry.name);
    } else {
      for (const std::size_t i : c.layout.directory_order) names.push_back(c.entries[i].name);
    }
    EXPECT_EQ(names_of(archive), names);
    EXPECT_EQ(archive.first_bad_member(), std::nullopt);
    TempTree tree;
    archive.extract_all(tree.root());
    EXPECT_EQ(tree_of(tree.root()), tree_of_entries(c.entries));
  }
}

// Only a file named exactly "main" at the top counts. Folders above it, a different case, a
// trailing '/', a "./" prefix or another name all fail, and so does an archive with no members.
TEST(ZipReaderTest, FindsTheEntryScriptOnlyAsAWholeName) {
  const struct {
    std::vector<std::string> names;
    bool found;
  } cases[] = {
      {{"main"}, true},   {{"lib/x", "main"}, true}, {{"app/main"}, false}, {{"Main"}, false},
      {{"main/"}, false}, {{"./main"}, false},       {{"main.py"}, false},  {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    std::vector<ZipEntry> entries;
    for (const auto& name : c.names) entries.push_back({.name = name, .data = "x"});
    // The lookup uses declared names only, so the "x" data do not matter.
    EXPECT_EQ(from_bytes(build_zip(entries)).has_top_level_file("main"), c.found);
  }
}

// Two declared sizes of 2^63 add up to 2^64, which would wrap to 0 in 64 bits. The total stops at
// the largest value instead. A folder member's declared 100 is not counted, so 100 + 5 becomes 5.
TEST(ZipReaderTest, TotalSizeCountsFilesOnlyAndNeverWraps) {
  const std::uint64_t half = std::uint64_t{1} << 63;
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::uint64_t total;
  } cases[] = {
      {"folders count 0",
       {{.name = "dir/", .data = "", .declared_size = 100}, {.name = "a", .data = "12345"}},
       5},
      {"declared sizes beyond 64 bits",
       {{.name = "a", .data = "", .declared_size = half, .zip64 = true},
        {.name = "b", .data = "", .declared_size = half, .zip64 = true}},
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(from_bytes(build_zip(c.entries)).total_uncompressed_size(), c.total);
  }
}

// A built archive whose second member ("b") is stored with a wrong field.
std::string with_bad_second_member(ZipEntry bad) {
  // The name is always set here, whatever the caller passed. The sound members "a" and "c" around
  // it make sure the reader names the middle one.
  bad.name = "b";
  return build_zip({{.name = "a", .data = "first"}, bad, {.name = "c", .data = "third"}});
}

TEST(ZipReaderTest, NamesTheFirstMemberThatFailsItsCheck) {
  const std::string python = fixture("py_deflate.zip");
  const std::string stored = fixture("zip_stored.zip");
  // 1,048,576 repeated bytes deflate to a small stream, which the size patches below shrink or
  // contradict.
  const std::string mebibyte(1 << 20, 'm');
  const std::string one = build_zip({{.name = "a", .data = "first"}});
  const std::string deflated = build_zip({{.name = "z", .data = mebibyte, .deflate = true}});
  const std::string big_deflated =
      build_zip({{.name = "z", .data = noise_of(2 * kWindow), .deflate = true}});
  // Offsets into a directory entry: +16 is the CRC-32, +20 the compressed size, +24 the
  // uncompressed size. In py_deflate.zip, entry 1 is main.py. Offset 0 of a local header is its
  // signature, 26 its name length and 30 its first name byte.
  const struct {
    const char* what;
    std::string bytes;
    std::string bad;
  } cases[] = {
      {"a wrong CRC-32", with_bad_second_member({.data = "second", .crc = 1}), "b"},
      {"a wrong CRC-32 in a zipfile archive",
       patched(python, nth_entry(python, 1) + 16, 0x12345678, 4), "main.py"},
      {"a changed byte of data in a zip archive", patched(stored, stored.find("print("), 'P', 1),
       "main.py"},
      {"a stored member declaring a huge size",
       with_bad_second_member({.data = "small", .declared_size = kHuge, .zip64 = true}), "b"},
      {"a deflate member declaring a huge size",
       with_bad_second_member(
           {.data = "small", .deflate = true, .declared_size = kHuge, .zip64 = true}),
       "b"},
      {"a deflate member inflating beyond its declared size",
       patched(deflated, directory_start(deflated) + 24, 10, 4), "z"},
      {"deflate data that end early",
       patched(deflated, directory_start(deflated) + 20,
               field(deflated, directory_start(deflated) + 20, 4) - 5, 4),
       "z"},
      {"a broken local header signature", patched(one, 0, 0x04034b51, 4), "a"},
      {"a local header naming another member", patched(one, 30, 'b', 1), "a"},
      {"a local header whose name runs into the central directory", patched(one, 26, 0xFFFF, 2),
       "a"},
      {"a local header naming the member at another length",
       with_bad_second_member({.data = "second", .local_name = "bee"}), "b"},
      {"a wrong CRC-32 in the directory, repeated by the data descriptor",
       with_bad_second_member({.data = "second", .crc = 1, .descriptor = true}), "b"},
      {"a changed byte right after the first window's edge",
       patched(build_zip({{.name = "a", .data = std::string(kWindow + 100, 'a')}}), kWindow, 'b',
               1),
       "a"},
      {"deflate data larger than the window that end early",
       patched(big_deflated, directory_start(big_deflated) + 20,
               field(big_deflated, directory_start(big_deflated) + 20, 4) - 5, 4),
       "z"},
  };
  // Both paths must agree: first_bad_member names the member, and extraction raises
  // DamagedArchiveError whose message quotes that name in single quotes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ZipArchive archive = from_bytes(c.bytes);
    EXPECT_EQ(archive.first_bad_member(), c.bad);

    TempTree tree;
    std::string message;
    EXPECT_EQ(outcome_of([&] { archive.extract_all(tree.root()); }, &message), Outcome::kDamaged);
    EXPECT_NE(message.find("'" + c.bad + "'"), std::string::npos) << message;
  }
}

// The patches hit end record fields: +6 is the disk where the directory starts, +8 and +10 are the
// entry counts, +12 the directory size, +16 the directory offset and +20 the comment length.
// end_record() is valid here because the fixture has no comment.
TEST(ZipReaderTest, RefusesFilesThatAreNotReadableArchives) {
  const std::string python = fixture("py_deflate.zip");
  const std::string zip64 = fixture("py_zip64.zip");
  // end_record() assumes the archive has no comment.
  const std::size_t end = end_record(python);
  const std::size_t directory = directory_start(python);
  // The locator holds the ZIP64 end record's 8-byte offset at +8. The ZIP64 end record holds its
  // own 8-byte size at +4.
  const std::size_t locator = zip64.find(std::string("PK\x06\x07", 4));
  const std::size_t zip64_end = zip64.find(std::string("PK\x06\x06", 4));
  // Directory entry offset +42 is the local header offset. Setting the second entry's to 0 puts
  // "b" on top of "a".
  const std::string two = build_zip({{.name = "a", .data = "first"}, {.name = "b", .data = "x"}});
  const std::string with_zip64_extra = build_zip({{.name = "a", .data = "first", .zip64 = true}});
  // The directory lists c, b, a; the patches move one of them onto another.
  const std::string three_backwards = build_zip(
      {{.name = "a", .data = "first"}, {.name = "b", .data = "x"}, {.name = "c", .data = "third"}},
      {.directory_order = {2, 1, 0}});
  // The extra field cases patch offset 46 + 1 + 2. That is past the fixed entry, the 1-byte name
  // and the 2-byte extra id, so the patch lands on the extra field's data length.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an empty file", ""},
      {"text", "this is plain text and no archive at all"},
      {"a central directory cut off with the end", python.substr(0, directory + 30)},
      {"a central directory cut short before the end record",
       python.substr(0, directory + 30) + python.substr(end)},
      {"more entries declared than present",
       patched(patched(python, end + 8, 5, 2), end + 10, 5, 2)},
      {"fewer entries declared than present",
       patched(patched(python, end + 8, 3, 2), end + 10, 3, 2)},
      {"entry counts that disagree", patched(python, end + 8, 3, 2)},
      {"a central directory beyond the end record", patched(python, end + 16, end + 1, 4)},
      {"a central directory size beyond the end record", patched(python, end + 12, end, 4)},
      {"a damaged central directory entry", patched(python, nth_entry(python, 2), 0, 1)},
      {"a comment length reaching past the file", patched(python, end + 20, 10, 2)},
      {"a ZIP64 locator pointing outside the file", patched(zip64, locator + 8, kHuge, 8)},
      {"a damaged ZIP64 end record", patched(zip64, zip64_end, 0, 1)},
      {"a ZIP64 end record of a wrong size", patched(zip64, zip64_end + 4, 1000, 8)},
      {"an extra field running past its entry",
       patched(with_zip64_extra, directory_start(with_zip64_extra) + 46 + 1 + 2, 200, 2)},
      {"a ZIP64 extra field too short for its values",
       patched(with_zip64_extra, directory_start(with_zip64_extra) + 46 + 1 + 2, 8, 2)},
      {"two members at one offset", patched(two, nth_entry(two, 1) + 42, 0, 4)},
      {"member data running into the central directory",
       patched(two, nth_entry(two, 1) + 20, 1000, 4)},
      {"a member offset beyond the data", patched(two, nth_entry(two, 1) + 42, 0x7FFFFFFF, 4)},
      {"members overlapping in a directory out of data order",
       patched(three_backwards, nth_entry(three_backwards, 0) + 42, 0, 4)},
      {"members at one offset in a directory out of data order",
       patched(three_backwards, nth_entry(three_backwards, 2) + 42,
               field(three_backwards, nth_entry(three_backwards, 1) + 42, 4), 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(outcome_of([&] { from_bytes(c.bytes); }, &message), Outcome::kDamaged);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(message.rfind("not a readable ZIP archive: ", 0), 0u) << message;
  }
}

TEST(ZipReaderTest, UndecodableDeflateDataRaiseADamagedArchiveError) {
  // The 40 bytes are marked as method 8 but were never compressed. Checking them must fail while
  // decoding, which differs from the size and CRC cases.
  const ZipArchive archive = from_bytes(build_zip(
      {{.name = "ok", .data = "fine"},
       {.name = "z", .data = std::string(40, '\xFF'), .method = 8, .declared_size = 40}}));
  std::string message;
  EXPECT_EQ(outcome_of([&] { archive.first_bad_member(); }, &message), Outcome::kDamaged);
  EXPECT_NE(message.find("'z' cannot be decoded"), std::string::npos) << message;
}

// Cases with when_opened false open without error and are refused only when a member is read: both
// first_bad_member and extract_all must raise UnsupportedArchiveError. The split archive, made by
// setting the end record's directory disk to 1, is refused at once.
TEST(ZipReaderTest, RaisesItsOwnErrorForWhatItDoesNotImplement) {
  const std::string python = fixture("py_deflate.zip");
  const struct {
    const char* what;
    std::string bytes;
    bool when_opened;
  } cases[] = {
      {"an encrypted member (zip -P)", fixture("zip_encrypted.zip"), false},
      {"bzip2 (zipfile)", fixture("py_bzip2.zip"), false},
      {"an unknown method", with_bad_second_member({.data = "x", .method = 99}), false},
      {"strong encryption", with_bad_second_member({.data = "x", .flags = 0x0040}), false},
      {"an archive split over several files", patched(python, end_record(python) + 6, 1, 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.when_opened) {
      EXPECT_EQ(outcome_of([&] { from_bytes(c.bytes); }), Outcome::kUnsupported);
      continue;
    }
    const ZipArchive archive = from_bytes(c.bytes);
    EXPECT_EQ(outcome_of([&] { archive.first_bad_member(); }), Outcome::kUnsupported);
    TempTree tree;
    EXPECT_EQ(outcome_of([&] { archive.extract_all(tree.root()); }), Outcome::kUnsupported);
  }
}

// Each name must extract to the path in lands_at below the out folder. Parent, root and drive
// prefixes are dropped, and reserved or ill-formed parts are altered.
TEST(ZipReaderTest, ExtractsUnsafeNamesInsideTheFolder) {
  const struct {
    std::string name;
    std::string lands_at;  // empty: nothing is extracted
  } cases[] = {
      {"../x", "x"},
      {"../../x", "x"},
      {"a/../../x", "a/x"},
      {"./x", "x"},
      {"C:/x", "x"},
      {"C:\\x", "x"},
      {"/x", "x"},
      {"\\x", "x"},
      {"//host/share/x", "host/share/x"},
      {"con.txt", "_con.txt"},
      {"a:b", "b"},  // a drive letter
      {"x/a:b", "x/a_b"},
      {"dot.", "dot_"},
      {"x/COM1/y", "x/_COM1/y"},
      {"../", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path out = tree.folder("out");
    from_bytes(build_zip({{.name = c.name, .data = "data"}})).extract_all(out);
    // The root holds "out" and whatever out holds, so one extra entry means nothing was written
    // beside out.
    EXPECT_EQ(tree_of(tree.root()).size(), 1u + tree_of(out).size()) << "written beside 'out'";
    // Names such as "../" and "/" keep no component at all, so no file is made.
    if (c.lands_at.empty()) {
      EXPECT_TRUE(tree_of(out).empty());
    } else {
      EXPECT_EQ(read_file(out / utf8_to_path(c.lands_at)), "data");
    }
  }

  TempTree tree;
  // This fixture is opened by path directly. Its expected tree shows forbidden characters replaced
  // by '_', and a reserved device name prefixed with '_'.
  ZipArchive(utf8_to_path(DAMSUL_ZIP_TESTDATA "/py_unsafe_names.zip")).extract_all(tree.root());
  const Tree expected = {{"x", "1"},     {"y", "2"},      {"z", "3"},        {"a/", ""},
                         {"a/b/", ""},   {"a/b/c", "4"},  {"_con.txt", "5"}, {"q_______.txt", "6"},
                         {"dot__", "7"}, {"main.py", "8"}};
  EXPECT_EQ(tree_of(tree.root()), expected);
}

// What one file system would merge and the other keep apart, or what cannot be
// extracted at all, is refused before anything is written, so that both builds
// install the same tree or none.
TEST(ZipReaderTest, PathsThatWouldMergeOrCannotBeHeldAreDamagedBeforeAnyWrite) {
  // chain(n) is n nested "d/" folders. By the case names, chain(63) + "f" is accepted and
  // chain(64) + "f" refused.
  const auto chain = [](int levels) {
    std::string name;
    for (int i = 0; i < levels; ++i) name += "d/";
    return name;
  };
  // Seven folders of 127 letters and a file: 1024 bytes with the separators.
  const auto long_path = [](std::size_t file_length) {
    // long_path(128) is one byte longer than long_path(127), the longest path accepted.
    std::string name;
    for (int i = 0; i < 7; ++i) name += std::string(127, 'n') + "/";
    return name + std::string(file_length, 'f');
  };
  const struct {
    const char* name;
    std::vector<std::string> members;
    bool damaged;
  } cases[] = {
      {"entry script twice by case", {"main.py", "MAIN.PY"}, true},
      {"files differing in case", {"A.txt", "a.txt"}, true},
      {"folders differing in case", {"Dir/x", "dir/y"}, true},
      {"non-ASCII letters differing in case", {"\xC3\x84.txt", "\xC3\xA4.txt"}, true},  // Ä ä
      {"files that the name mapping makes one", {"a?b", "a_b"}, true},
      {"a drive letter dropped onto another file", {"C:x", "x"}, true},
      {"65 folders deep", {chain(64) + "f"}, true},
      {"a path of 1025 bytes", {long_path(128)}, true},
      {"the same member twice", {"a.txt", "a.txt"}, false},
      {"a folder member and its files", {"Dir/", "Dir/x", "Dir/y"}, false},
      {"64 folders deep", {chain(63) + "f"}, false},
      {"a path of 1024 bytes", {long_path(127)}, false},
  };
  // Below a temporary folder a path of 1024 bytes may still be too long for the
  // system (Windows without long paths): that fails later, and not as damaged.
  const std::string may_not_fit = long_path(127);
  // "The same member twice" and a folder member followed by its files are accepted. Only paths
  // that differ as written but would land on one path are refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries;
    for (const std::string& member : c.members) entries.push_back({.name = member, .data = "x"});
    const ZipArchive archive = from_bytes(build_zip(entries));
    TempTree tree;
    const fs::path out = tree.folder("out");
    // The refusal must come before any write, so out stays empty.
    if (c.damaged) {
      EXPECT_THROW(archive.extract_all(out), DamagedArchiveError);
      EXPECT_TRUE(fs::is_empty(out));
    } else if (c.members.front() == may_not_fit) {
      try {
        archive.extract_all(out);
      } catch (const OsError&) {
      }
    } else {
      // Accepted archives must extract without error and write something.
      EXPECT_NO_THROW(archive.extract_all(out));
      EXPECT_FALSE(fs::is_empty(out));
    }
  }
}

// Files are first compared by a hash of their path and folders by name: whatever
// collides, the member named is the first that lands on an earlier one's path.
TEST(ZipReaderTest, NamesTheFirstMemberWhosePathLandsOnAnEarlierOne) {
  // The second case names "dir/z" because it clashes with "Dir/y" before "x/a.txt" reaches
  // "x/A.txt". In the last case, '?' maps to '_', so "a/b/c_d" lands on "a/b/c?d". The folder
  // clash of "A/other" comes later.
  const struct {
    std::vector<std::string> members;
    std::string named;
  } cases[] = {
      {{"x/A.txt", "Dir/y", "x/a.txt", "dir/z"}, "x/a.txt"},
      {{"Dir/y", "x/A.txt", "dir/z", "x/a.txt"}, "dir/z"},
      {{"Readme", "README/x"}, "README/x"},
      {{"README/x", "Readme"}, "Readme"},
      {{"a/b/c?d", "a/b/c_d", "A/other"}, "a/b/c_d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.members));
    std::vector<ZipEntry> entries;
    for (const std::string& member : c.members) entries.push_back({.name = member, .data = "x"});
    TempTree tree;
    std::string message;
    EXPECT_EQ(
        outcome_of([&] { from_bytes(build_zip(entries)).extract_all(tree.root()); }, &message),
        Outcome::kDamaged);
    // The whole message is compared, so its wording is part of what the test checks.
    EXPECT_EQ(message, "member '" + c.named + "' lands on the path of another member");
    EXPECT_TRUE(fs::is_empty(tree.root()));
  }
}

// Chains of 2,000 nested folders: refused as damaged with nothing written.
TEST(ZipReaderTest, DeeplyNestedFoldersAreRefusedBeforeAnyWrite) {
  // Each chain adds 2,000 folder members, "c0/", "c0/d/", "c0/d/d/" and so on, for 4,000 entries
  // in all.
  std::vector<ZipEntry> entries;
  for (int chain = 0; chain < 2; ++chain) {
    std::string name = "c" + std::to_string(chain) + "/";
    for (int level = 0; level < 2000; ++level) {
      entries.push_back({.name = name});
      name += "d/";
    }
  }
  const ZipArchive archive = from_bytes(build_zip(entries));
  TempTree tree;
  const fs::path out = tree.folder("out");
  EXPECT_THROW(archive.extract_all(out), DamagedArchiveError);
  EXPECT_TRUE(fs::is_empty(out));
}

// Each member recorded as a link or device is extracted as a plain file whose content is its
// stored data, here the link target text.
TEST(ZipReaderTest, LinksAndDevicesBecomeRegularFiles) {
  const struct {
    const char* fixture;
    const char* member;
    const char* content;
  } cases[] = {
      {"zip_symlink.zip", "link", "../../outside.txt"},
      {"py_symlink.zip", "link", "../../outside.txt"},
      {"zip_stream.zip", "-", "print('hello')\n"},  // recorded as a named pipe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempTree tree;
    from_bytes(fixture(c.fixture)).extract_all(tree.root());
    EXPECT_EQ(real_file_system().entry_kind(tree / c.member), EntryKind::kFile);
    EXPECT_EQ(read_file(tree / c.member), c.content);
  }
}

// A link, or a junction where links fail, puts out/sub inside the output folder and points it
// outside. A member below it and a member named exactly "sub" must both fail with OsError and
// leave outside empty.
TEST(ZipReaderTest, NeverWritesThroughALinkInTheFolder) {
  TempTree tree;
  const fs::path outside = tree.folder("outside");
  const fs::path out = tree.folder("out");
  if (!testing::create_folder_symlink(outside, out / "sub") &&
      !testing::create_junction(outside, out / "sub")) {
    GTEST_SKIP() << "this system can create neither symbolic links nor junctions";
  }
  const ZipArchive archive = from_bytes(build_zip({{.name = "sub/x", .data = "data"}}));
  EXPECT_THROW(archive.extract_all(out), OsError);
  EXPECT_TRUE(fs::is_empty(outside));

  const ZipArchive link_itself = from_bytes(build_zip({{.name = "sub", .data = "data"}}));
  EXPECT_THROW(link_itself.extract_all(out), OsError);
  EXPECT_TRUE(fs::is_empty(outside));
}

// Where the system makes no links (Wine): each folder and file of a member is
// made through the calls that refuse a link at their path, and such a refusal
// ends the extraction.
TEST(ZipReaderTest, EveryPathIsMadeThroughTheCallsThatRefuseALink) {
  // LinkAt acts as if a link stood at one path: both creation calls throw OsError for exactly that
  // path and pass every other call on.
  class LinkAt : public ForwardingFileSystem {
   public:
    explicit LinkAt(path link) : ForwardingFileSystem(real_file_system()), link_(std::move(link)) {}
    void create_output_folder(const path& p) override {
      refuse_the_link(p);
      ForwardingFileSystem::create_output_folder(p);
    }
    std::unique_ptr<OutputFile> create_output_file(const path& p) override {
      refuse_the_link(p);
      return ForwardingFileSystem::create_output_file(p);
    }
    bool refused = false;

   private:
    void refuse_the_link(const path& p) {
      if (p != link_) return;
      refused = true;
      throw OsError::with_message(40, "a link is in the way");
    }
    path link_;
  };
  // The members meet the path in three ways: a file just below it, a file deeper below it, and a
  // file at the path itself.
  for (const char* member : {"sub/x", "sub/deeper/x", "sub"}) {
    SCOPED_TRACE(member);
    TempTree tree;
    const fs::path out = tree.folder("out");
    LinkAt link_at(out / "sub");
    // "a.txt" comes first, so the refusal happens after an earlier write and must still end the
    // extraction.
    const ZipArchive archive = from_bytes(build_zip({{.name = "a.txt"}, {.name = member}}));
    EXPECT_THROW(archive.extract_all(out, link_at), OsError);
    EXPECT_TRUE(link_at.refused);
    // The refused call never reached the real file system, so nothing exists at out/sub.
    EXPECT_FALSE(fs::exists(out / "sub"));
  }
}

// The request is made before reading starts, so the first check between chunks throws. The flag
// must then be clear.
TEST(ZipReaderTest, NoticesTheInterruptionBetweenChunks) {
  const ZipArchive archive = from_bytes(fixture("py_deflate.zip"));
  request_interrupt();
  EXPECT_THROW(archive.first_bad_member(), Interrupted);
  EXPECT_FALSE(interrupt_requested());
}

// One random change: flipped bits, a truncation, or a 16- or 32-bit field
// overwritten with an extreme value.
std::string mutated(std::string bytes, std::mt19937& random) {
  // Uniform over 0 to n - 1.
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // Values 0 and 1 pick flips and truncation. The default covers 2 and 3, so field overwrites make
  // up half the mutations.
  switch (below(4)) {
    case 0:
      for (std::size_t flips = 1 + below(4); flips > 0; --flips) {
        bytes[below(bytes.size())] ^= static_cast<char>(1 << below(8));
      }
      break;
    case 1:
      // The new length is shorter than before and may be 0.
      bytes.resize(below(bytes.size()));
      break;
    default: {
      // Starting below size - 4 leaves room for a 4-byte write. A 2-byte write keeps only the low
      // 16 bits, so 0xFFFFFFFF becomes 0xFFFF.
      const std::size_t pos = below(bytes.size() - 4);
      const std::uint32_t values[] = {0, 0xFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 1};
      const int width = below(2) == 0 ? 2 : 4;
      bytes = patched(std::move(bytes), pos, values[below(5)], width);
    }
  }
  return bytes;
}

TEST(ZipReaderTest, MutatedArchivesFailOnlyWithTheReadersErrors) {
  const std::string sources[] = {
      fixture("zip_deflate.zip"), fixture("py_zip64.zip"), fixture("py_stream.zip"),
      build_zip({{.name = "a/b", .data = "text", .deflate = true, .zip64 = true},
                 {.name = "c", .data = "stored"}},
                {.zip64_end = true})};
  constexpr int kMutationsPerSource = 300;
  for (std::size_t source = 0; source < std::size(sources); ++source) {
    // Seeding with source + 1 gives each source its own sequence, which repeats on every run.
    std::mt19937 random(static_cast<std::mt19937::result_type>(source + 1));
    for (int round = 0; round < kMutationsPerSource; ++round) {
      SCOPED_TRACE("source " + std::to_string(source) + ", round " + std::to_string(round));
      const std::string bytes = mutated(sources[source], random);
      const Outcome read = outcome_of([&] {
        const ZipArchive archive = from_bytes(bytes);
        archive.total_uncompressed_size();
        archive.has_top_level_file("main.py");
        archive.first_bad_member();
      });
      // Reading may fail only with the reader's two error types. OsError or any other exception
      // counts as kOther.
      EXPECT_NE(read, Outcome::kOther);
      // Extraction runs on every tenth round, 30 per source, and OsError is accepted there as
      // well.
      if (round % 10 != 0) continue;
      TempTree tree;
      try {
        from_bytes(bytes).extract_all(tree.root());
      } catch (const DamagedArchiveError&) {
      } catch (const UnsupportedArchiveError&) {
      } catch (const OsError&) {  // a mutated name may clash with an earlier member
      }
    }
  }
}

}  // namespace
}  // namespace damsul
