#include "shell/common/vault_parts.h"

#include <memory>
#include <optional>

#include <zlib.h>

#include "shell/common/fs_ops.h"
#include "shell/common/note_digest.h"

namespace tw {
namespace {

// About this many bytes go to the stream at once, after a first small chunk for an early start.
constexpr std::size_t kChunk = 64 * 1024;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t n) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// Raw deflate at the fastest level: the page's side of the pipe costs per chunk, far more than
// the few milliseconds a megabyte of notes takes to deflate.
class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }

  // `in` deflated up to a flush (the end of the stream when `last`); nullopt when zlib fails.
  std::optional<std::vector<std::uint8_t>> deflate(const std::vector<std::uint8_t>& in, bool last) {
    if (!ok_) return std::nullopt;
    std::vector<std::uint8_t> out(deflateBound(&z_, in.size()) + 16);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    std::size_t used = 0;
    for (;;) {
      z_.next_out = out.data() + used;
      z_.avail_out = static_cast<uInt>(out.size() - used);
      const int rc = ::deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = out.size() - z_.avail_out;
      if (rc == Z_STREAM_END || (!last && rc == Z_OK && z_.avail_out > 0)) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

struct PartState {
  PartPlan plan;
  std::size_t next = 0;
  bool first = true;
  std::unique_ptr<fsops::FilesBeneath> files;
  std::unique_ptr<Deflater> deflater;
};

// Reads files of `part` until about a chunk is ready, and hands it over; false once the part
// is over (all read, or cancelled).
bool read_some(PartState& part, const std::function<Status(const std::string&)>& admit) {
  auto& out = *part.plan.out;
  std::vector<std::uint8_t> chunk;
  const std::size_t want = part.first ? 1 : kChunk;
  part.first = false;
  while (chunk.size() < want && part.next < part.plan.paths.size()) {
    if (out.cancelled()) break;
    const std::string& path = part.plan.paths[part.next++];
    std::optional<std::string> bytes;
    if (!part.files) part.files = std::make_unique<fsops::FilesBeneath>(part.plan.root);
    if (admit(path)) bytes = part.files->read(path);
    if (chunk.capacity() == 0) chunk.reserve(std::max(want, bytes ? bytes->size() + 8 : 8));
    if (part.plan.digest && bytes && is_note_name(path)) {
      // A record too long to frame goes as the bytes do (framed as unreadable when they are too).
      if (auto record = digest_note(path, *bytes, *part.plan.digest); record && record->size() < kDigested) {
        append_digest_frame(chunk, *record);
        continue;
      }
    }
    append_frame(chunk, bytes ? &*bytes : nullptr);
  }
  const bool more = part.next < part.plan.paths.size() && !out.cancelled();
  if (part.plan.deflate) {
    if (!part.deflater) part.deflater = std::make_unique<Deflater>();
    auto deflated = part.deflater->deflate(chunk, !more);
    // Cut short: the page sees a stream that does not inflate, and reads the vault another way.
    if (!deflated) {
      out.finish();
      return false;
    }
    chunk = std::move(*deflated);
  }
  out.push(std::move(chunk));
  if (more) return true;
  // Its state is a few hundred kilobytes, and the thread may have other parts to read.
  part.deflater.reset();
  out.finish();
  return false;
}

}  // namespace

void append_frame(std::vector<std::uint8_t>& out, const std::string* bytes) {
  if (!bytes || bytes->size() >= kDigested) return put_u32(out, kUnreadable);
  put_u32(out, static_cast<std::uint32_t>(bytes->size()));
  out.insert(out.end(), bytes->begin(), bytes->end());
}

void append_digest_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& record) {
  put_u32(out, kDigested);
  put_u32(out, static_cast<std::uint32_t>(record.size()));
  out.insert(out.end(), record.begin(), record.end());
}

PartReaders::~PartReaders() {
  std::lock_guard lock(mutex_);
  for (auto& r : running_)
    for (auto& s : r.streams) s->cancel();
  for (auto& r : running_) r.thread.join();
}

void PartReaders::reap() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void PartReaders::start(std::vector<PartPlan> parts, std::function<Status(const std::string&)> admit, unsigned threads) {
  std::lock_guard lock(mutex_);
  reap();
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(parts.size())));
  std::vector<std::vector<PartState>> shares(threads);
  for (std::size_t k = 0; k < parts.size(); ++k) shares[k % threads].push_back(PartState{std::move(parts[k])});
  for (auto& share : shares) {
    Running r;
    r.done = std::make_shared<std::atomic<bool>>(false);
    for (auto& p : share) r.streams.push_back(p.plan.out);
    auto work = [share = std::move(share), admit, done = r.done]() mutable {
      for (bool more = true; more;) {
        more = false;
        for (auto& part : share)
          if (part.plan.out && read_some(part, admit)) more = true;
          else part.plan.out.reset();
      }
      done->store(true);
    };
    try {
      r.thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
      // No thread: read here rather than leave the parts unfinished.
      work();
      continue;
    }
    running_.push_back(std::move(r));
  }
}

}  // namespace tw
