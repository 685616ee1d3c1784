#include "common/install/patch_download.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/base/error.h"
#include "common/crypto/background_sha256.h"
#include "common/crypto/published_signature.h"
#include "common/install/download_progress.h"
#include "common/install/patch_work_folder.h"
#include "common/process/process_snapshot.h"
#include "common/text/utf8.h"

namespace damsul::install {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMostSeconds = std::int64_t{1} << 40;
// The description is a few lines; a larger file is none.
constexpr std::size_t kMostMetaBytes = 16384;
constexpr const char* kMetaHeader = "damsul kept download 1";

std::uint64_t room_on_volume(FileSystem& fs, const std::filesystem::path& folder) {
  try {
    const std::uint64_t free = fs.free_space(folder);
    return free > ROOM_TO_SPARE ? free - ROOM_TO_SPARE : 0;
  } catch (const Error&) {
    return MOST_PATCH_BYTES;  // the write itself fails when the disk is full
  }
}

[[noreturn]] void over_the_limit(std::uint64_t limit) {
  throw GeneralError("받을 크기가 한도를 넘음(" + std::to_string(limit / 1048576) + "MB)");
}

[[noreturn]] void size_differs(const std::string& got, std::uint64_t expected) {
  throw GeneralError("받은 크기가 다름(" + got + "/" + std::to_string(expected) + ")");
}

bool all_digits(const std::optional<std::string>& text) {
  return text && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
}

bool one_clean_line(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// A strong ETag may stand in If-Range; a weak one ("W/...") may not (RFC 9110
// 13.1.5), and then the date does.
std::string validator_of(const std::optional<std::string>& etag,
                         const std::optional<std::string>& last_modified) {
  if (etag && one_clean_line(*etag) && !etag->starts_with("W/")) return *etag;
  if (last_modified && one_clean_line(*last_modified)) return *last_modified;
  return {};
}

// The kept archive's description, as written by write_meta.
struct KeptMeta {
  std::string url;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::uint64_t total = 0;
  std::int64_t since = 0;
};

std::optional<std::int64_t> signed_number(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::optional<std::uint64_t> value = declared_length(std::string(text));
  if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*value) : static_cast<std::int64_t>(*value);
}

std::optional<KeptMeta> parse_meta(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kMetaHeader) return std::nullopt;
  KeptMeta meta;
  bool has_url = false, has_total = false, has_since = false;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (!one_clean_line(value)) return std::nullopt;
    if (key == "url") {
      meta.url = value;
      has_url = true;
    } else if (key == "etag") {
      meta.etag = value;
    } else if (key == "last-modified") {
      meta.last_modified = value;
    } else if (key == "total") {
      const std::optional<std::uint64_t> total = declared_length(value);
      if (!total) return std::nullopt;
      meta.total = *total;
      has_total = true;
    } else if (key == "since") {
      // Seconds since 1970: anything beyond a few thousand years is no time.
      const std::optional<std::int64_t> since = signed_number(value);
      if (!since || *since < -kMostSeconds || *since > kMostSeconds) return std::nullopt;
      meta.since = *since;
      has_since = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_url || !has_total || !has_since) return std::nullopt;
  return meta;
}

// The whole of a small regular file of this account; nothing for anything else.
std::optional<std::string> read_own_small_file(FileSystem& fs, const std::filesystem::path& file) {
  if (fs.entry_kind(file) != EntryKind::kFile || !fs.owned_by_this_user(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMostMetaBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMostMetaBytes) return std::nullopt;
  return text;
}

// Removes whatever is at `p` (a folder as a tree, by handle; anything else as an
// entry), failures ignored; an interruption too, as in a destructor.
void discard_entry(FileSystem& fs, const std::filesystem::path& p) {
  try {
    const EntryKind kind = fs.entry_kind(p);
    if (kind == EntryKind::kFolder) {
      remove_work_folder(fs, p);
    } else if (kind != EntryKind::kMissing) {
      fs.remove_file(p);
    }
  } catch (const Error&) {
  }
}

}  // namespace

// One response: judged by its head, its body written to the archive's file and
// hashed, every bound of the whole archive checked piece by piece.
class PatchDownload::Sink : public HttpBodySink {
 public:
  Sink(PatchDownload& download, bool resuming) : d_(download), resuming_(resuming) {
    if (d_.fetch_.progress) progress_.emplace(*d_.fetch_.progress, d_.fetch_.clock);
  }

  void begin(const HttpResponseHead& head) override {
    const PatchFetch& fetch = d_.fetch_;
    if (head.status == 206) {
      if (!resuming_) throw GeneralError("요청하지 않은 부분 응답(206)");
      accept_range(head);
    } else {
      // The whole archive, also when the rest was asked for: the server could not
      // or would not give only the rest (another file now, or no ranges).
      const std::optional<std::uint64_t> declared = declared_length(head.content_length);
      if (fetch.expected_size && declared && *declared != *fetch.expected_size) {
        size_differs(std::to_string(*declared), *fetch.expected_size);
      }
      limit_ = std::min(MOST_PATCH_BYTES, room_on_volume(d_.fs_, d_.archive_.parent_path()));
      // Digits too many for any integer declare more than any bound.
      if ((declared && *declared > limit_) || (!declared && all_digits(head.content_length))) {
        over_the_limit(limit_);
      }
      d_.begin_whole(head);
    }
    std::uint64_t most = limit_;
    if (fetch.expected_size) most = std::min(most, *fetch.expected_size);
    if (d_.total_) most = std::min(most, *d_.total_);
    allowance_ = BODY_BASE_SECONDS + static_cast<double>(most) / SLOWEST_BYTES_PER_SECOND;
    if (!d_.body_started_) d_.body_started_ = fetch.clock.seconds();
    if (progress_) progress_->begin(d_.got_, d_.total_);
  }

  void write(std::string_view piece) override {
    const PatchFetch& fetch = d_.fetch_;
    const std::uint64_t got = d_.got_;
    if (fetch.expected_size && piece.size() > *fetch.expected_size - got) {
      size_differs(std::to_string(got + piece.size()), *fetch.expected_size);
    }
    if (piece.size() > limit_ - got) over_the_limit(limit_);
    if (fetch.clock.seconds() - *d_.body_started_ > allowance_) {
      throw NetworkError(
          "TimeoutError",
          "the body took longer than " + std::to_string(static_cast<long long>(allowance_)) + " s");
    }
    d_.out_->write(piece);
    d_.hash_->update(piece);
    d_.got_ += piece.size();
    if (progress_) progress_->update(d_.got_);
  }

 private:
  // A 206 continues the archive only when it is exactly the rest of the same file.
  void accept_range(const HttpResponseHead& head) {
    const std::optional<ContentRange> range =
        head.content_range ? parse_content_range(*head.content_range) : std::nullopt;
    const std::uint64_t from = d_.got_;
    const std::uint64_t total = *d_.total_;
    bool agrees =
        range && range->first == from && range->total == total && range->last + 1 == total;
    if (head.content_length && declared_length(head.content_length) != total - from) agrees = false;
    if (head.etag && d_.etag_ && *head.etag != *d_.etag_) agrees = false;
    if (head.last_modified && d_.last_modified_ && *head.last_modified != *d_.last_modified_) {
      agrees = false;
    }
    if (!agrees) throw RangeRefused{};
    limit_ = std::min(MOST_PATCH_BYTES, from + room_on_volume(d_.fs_, d_.archive_.parent_path()));
    if (total > limit_) over_the_limit(limit_);
    if (d_.fetch_.expected_size && total != *d_.fetch_.expected_size) {
      size_differs(std::to_string(total), *d_.fetch_.expected_size);
    }
    d_.continue_after(from);
  }

  PatchDownload& d_;
  const bool resuming_;
  std::uint64_t limit_ = MOST_PATCH_BYTES;
  double allowance_ = PATCH_DEADLINE_SECONDS;
  std::optional<DownloadProgress> progress_;
};

PatchDownload::PatchDownload(FileSystem& fs, const PatchFetch& fetch,
                             std::filesystem::path work_file, std::optional<PatchKeeping> keep)
    : fs_(fs), fetch_(fetch), work_file_(std::move(work_file)), archive_(work_file_) {
  if (keep) open_keep_folder(*keep);
}

void discard_kept_download(FileSystem& fs, const std::filesystem::path& folder) {
  discard_entry(fs, folder);
}

PatchDownload::~PatchDownload() {
  const bool discard = keeping_ && (whole_ || !resumable());
  out_.reset();
  hash_.reset();
  // Nothing may leave a destructor, not even an interruption during the removal.
  try {
    if (discard) discard_entry(fs_, folder_);
  } catch (...) {
  }
}

void PatchDownload::open_keep_folder(const PatchKeeping& keep) {
  now_ = keep.now;
  try {
    const EntryKind kind = fs_.entry_kind(keep.folder);
    bool ours = kind == EntryKind::kFolder && fs_.owned_by_this_user(keep.folder);
    if (!ours && kind != EntryKind::kMissing) {
      // Another account's, or no folder at all: never used, removed if it can be.
      discard_entry(fs_, keep.folder);
      if (fs_.entry_kind(keep.folder) != EntryKind::kMissing) return;
    }
    if (!ours) fs_.create_new_folder(keep.folder);  // POSIX: mode 0700
    folder_ = keep.folder;
    archive_ = folder_ / KEPT_ARCHIVE_FILE;
    keeping_ = true;
    bool resumed = false;
    if (ours) {
      try {
        resumed = resume_kept();
      } catch (const Error&) {
        out_.reset();
      }
    }
    if (ours && !resumed) {
      // What cannot be resumed goes, the folder stays for this run's archive.
      for (const char* name : {KEPT_META_FILE, KEPT_ARCHIVE_FILE}) {
        const std::filesystem::path entry = folder_ / name;
        discard_entry(fs_, entry);
        if (fs_.entry_kind(entry) != EntryKind::kMissing) throw GeneralError("kept entry stays");
      }
    }
  } catch (const Error&) {
    out_.reset();
    got_ = 0;
    total_.reset();
    validator_.clear();
    keeping_ = false;
    archive_ = work_file_;
  }
}

bool PatchDownload::resume_kept() {
  const std::optional<std::string> text = read_own_small_file(fs_, folder_ / KEPT_META_FILE);
  if (!text) return false;
  const std::optional<KeptMeta> meta = parse_meta(*text);
  if (!meta || meta->url != fetch_.url || meta->total == 0) return false;
  const std::string validator = validator_of(meta->etag, meta->last_modified);
  if (validator.empty()) return false;
  // Older than the days it may be kept, or from a clock far ahead of this one.
  if (now_ - meta->since >= KEPT_DAYS * kSecondsPerDay || meta->since - now_ > kSecondsPerDay) {
    return false;
  }
  if (fs_.entry_kind(archive_) != EntryKind::kFile) return false;
  std::uint64_t size = 0;
  out_ = fs_.open_output_file_at_end(archive_, &size);  // this account's regular file only
  if (size == 0 || size >= meta->total || size > MOST_PATCH_BYTES) {
    out_.reset();
    return false;
  }
  got_ = size;
  kept_unhashed_ = size;  // hashed when a response continues it
  total_ = meta->total;
  total_text_ = std::to_string(meta->total);
  etag_ = meta->etag;
  last_modified_ = meta->last_modified;
  validator_ = validator;
  since_ = meta->since;
  hash_ = std::make_unique<BackgroundSha256>();
  return true;
}

bool PatchDownload::resumable() const {
  return !whole_ && out_ && got_ > 0 && total_ && got_ < *total_ && !validator_.empty();
}

double PatchDownload::deadline_left() {
  const double now = fetch_.clock.seconds();
  if (!first_request_) first_request_ = now;
  const double left = PATCH_DEADLINE_SECONDS - (now - *first_request_);
  if (!(left > 0)) throw deadline_passed({.deadline_seconds = PATCH_DEADLINE_SECONDS});
  return left;
}

void PatchDownload::begin_whole(const HttpResponseHead& head) {
  remove_meta();
  out_.reset();
  hash_.reset();
  pieced_ = false;
  whole_ = false;
  got_ = 0;
  kept_unhashed_ = 0;
  out_ = fs_.create_output_file(archive_);
  hash_ = std::make_unique<BackgroundSha256>();
  total_ = declared_length(head.content_length);
  total_text_ = head.content_length.value_or("");
  etag_ = head.etag;
  last_modified_ = head.last_modified;
  validator_ = total_ ? validator_of(etag_, last_modified_) : std::string();
  since_ = now_;
  body_started_.reset();  // a new archive has its own allowance
  if (keeping_ && !validator_.empty()) write_meta();
}

void PatchDownload::continue_after(std::uint64_t from) {
  // The kept bytes first, in order: the digest covers the archive once.
  if (kept_unhashed_ > 0) {
    std::ifstream in(archive_, std::ios::binary);
    std::vector<char> buffer(kMaxBodyPiece);
    std::uint64_t hashed = 0;
    while (in && hashed < kept_unhashed_) {
      const auto want = static_cast<std::streamsize>(
          std::min<std::uint64_t>(buffer.size(), kept_unhashed_ - hashed));
      in.read(buffer.data(), want);
      const auto read = static_cast<std::uint64_t>(in.gcount());
      if (read == 0) break;
      hash_->update(std::string_view(buffer.data(), read));
      hashed += read;
    }
    // A piece that cannot be read back is no piece: the archive starts over.
    if (hashed != kept_unhashed_) throw RangeRefused{};
    kept_unhashed_ = 0;
  }
  pieced_ = true;
  if (fetch_.on_resume) fetch_.on_resume(from);
}

void PatchDownload::write_meta() {
  std::string text = std::string(kMetaHeader) + "\n";
  text += "url " + fetch_.url + "\n";
  if (etag_ && one_clean_line(*etag_)) text += "etag " + *etag_ + "\n";
  if (last_modified_ && one_clean_line(*last_modified_)) {
    text += "last-modified " + *last_modified_ + "\n";
  }
  text += "total " + std::to_string(*total_) + "\n";
  text += "since " + std::to_string(since_) + "\n";
  if (!one_clean_line(fetch_.url)) return;
  const std::filesystem::path meta = folder_ / KEPT_META_FILE;
  const std::filesystem::path fresh = folder_ / (std::string(KEPT_META_FILE) + ".new");
  try {
    const std::unique_ptr<OutputFile> out = fs_.create_output_file(fresh);
    out->write(text);
    out->close();
    fs_.replace_file(fresh, meta);
  } catch (const Error&) {
    // Keeping is for the next run only: this one goes on without it.
    discard_entry(fs_, fresh);
  }
}

void PatchDownload::remove_meta() {
  if (keeping_) discard_entry(fs_, folder_ / KEPT_META_FILE);
}

void PatchDownload::start_over() {
  remove_meta();
  out_.reset();
  hash_.reset();
  got_ = 0;
  kept_unhashed_ = 0;
  total_.reset();
  total_text_.clear();
  validator_.clear();
  etag_.reset();
  last_modified_.reset();
  pieced_ = false;
  whole_ = false;
  body_started_.reset();
}

void PatchDownload::fetch_rest() {
  if (!resumable()) start_over();
  for (;;) {
    const bool resuming = resumable();
    HttpRequest request{fetch_.url, fetch_.user_agent, deadline_left()};
    if (resuming) {
      request.range_start = got_;
      request.if_range = validator_;
    }
    Sink sink(*this, resuming);
    try {
      fetch_.client.get(request, sink);
    } catch (const RangeRefused&) {
      start_over();  // then the whole archive, at once
      continue;
    } catch (const HttpError& e) {
      if (!resuming || e.status() != 416) throw;
      start_over();
      continue;
    }
    // A 2xx without a body to begin (a HEAD-like answer) leaves no file.
    if (!out_) start_over();
    return;
  }
}

// A body cut short stays open for the rest; a whole one is closed.
void PatchDownload::check_complete() {
  if (total_ && got_ != *total_) {
    throw GeneralError("받은 크기가 다름(" + std::to_string(got_) + "/" + total_text_ + ")");
  }
  if (fetch_.expected_size && got_ != *fetch_.expected_size) {
    size_differs(std::to_string(got_), *fetch_.expected_size);
  }
  if (got_ == 0) throw GeneralError("받은 크기가 0");
  if (out_) {
    try {
      out_->close();
    } catch (const Error&) {
      start_over();  // what the file holds is not known
      throw;
    }
    out_.reset();
  }
}

FetchedPatch PatchDownload::prove(const std::function<void(const std::filesystem::path&)>& check) {
  const FetchedPatch fetched{got_, hash_->finish(), pieced_};
  if (fetch_.expected_sha256 && ascii_lower(*fetch_.expected_sha256) != hex(fetched.digest)) {
    throw GeneralError("받은 파일의 SHA-256이 다름");
  }
  // Before the archive is even opened: what the key does not vouch for is not parsed.
  if (fetch_.key) {
    check_published_signature(fetch_.client, {fetch_.url, fetch_.user_agent}, *fetch_.key,
                              fetched.digest);
  }
  if (check) check(archive_);
  return fetched;
}

FetchedPatch PatchDownload::attempt(
    const std::function<void(const std::filesystem::path&)>& check) {
  for (int whole_fetches = 0;; ++whole_fetches) {
    fetch_rest();
    const bool pieced = pieced_;
    try {
      check_complete();
    } catch (const Error&) {
      // A piece of a file whose length differs can be no part of it.
      if (total_ && got_ > *total_) start_over();
      throw;
    }
    try {
      FetchedPatch fetched = prove(check);
      whole_ = true;
      remove_meta();
      return fetched;
    } catch (const Error&) {
      start_over();  // nothing of an archive that failed its proof is kept
      // Put together from pieces, it may hold a piece altered while it was kept:
      // fetched whole once more.
      if (!pieced || whole_fetches > 0) throw;
    }
  }
}

FetchedPatch fetch_patch(FileSystem& fs, const PatchFetch& fetch,
                         const std::filesystem::path& file) {
  PatchDownload download(fs, fetch, file);
  return download.attempt();
}

}  // namespace damsul::install
