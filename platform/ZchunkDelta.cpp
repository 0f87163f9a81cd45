#include "ZchunkDelta.h"
#include "FileAt.h"
#include "FileOps.h"
#include "HttpRanges.h"
#include "StagedFile.h"
#include "ZchunkRebuild.h"

// zck.h declares C functions without saying so.
extern "C" {
#include <zck.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

struct ZckFree {
    void operator()(zckCtx* zck) const { zck_free(&zck); }
};
using Zck = std::unique_ptr<zckCtx, ZckFree>;

struct CharFree {
    void operator()(char* text) const { std::free(text); }
};

// A file opened for reading, closed on the way out.
class ReadFd {
public:
    explicit ReadFd(const std::string& path)
    {
#ifdef _WIN32
        fd_ = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    }
    ~ReadFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

std::string zckError(zckCtx* zck)
{
    const char* text = zck ? zck_get_error(zck) : nullptr;
    std::string line = text && *text ? text : "zchunk error";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

bool seekTo(int fd, std::uint64_t offset)
{
#ifdef _WIN32
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

// A chunk as the header describes it; nothing where a value is out of range.
struct ChunkInfo {
    std::uint64_t start = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::string hexDigest;
};

std::optional<ChunkInfo> chunkInfo(zckChunk* chunk)
{
    const ssize_t start = zck_get_chunk_start(chunk);
    const ssize_t compressed = zck_get_chunk_comp_size(chunk);
    const ssize_t size = zck_get_chunk_size(chunk);
    const std::unique_ptr<char, CharFree> digest(zck_get_chunk_digest(chunk));
    if (start < 0 || compressed < 0 || size < 0 || !digest)
        return std::nullopt;
    return ChunkInfo{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(compressed),
                     static_cast<std::uint64_t>(size), digest.get()};
}

std::optional<ZchunkDigest> digestKind(zckCtx* zck)
{
    switch (zck_get_chunk_hash_type(zck)) {
    case ZCK_HASH_SHA1: return ZchunkDigest::Sha1;
    case ZCK_HASH_SHA256: return ZchunkDigest::Sha256;
    case ZCK_HASH_SHA512: return ZchunkDigest::Sha512;
    case ZCK_HASH_SHA512_128: return ZchunkDigest::Sha512Half;
    default: return std::nullopt;
    }
}

// What the new .zck is made of: its chunks in order, each found in the kept
// .zck or to be fetched, and the byte ranges to fetch (adjacent chunks joined).
struct ChunkPlan {
    std::optional<ZchunkPiece> dictionary; // chunk 0, where the .zck has one
    std::vector<ZchunkPiece> kept;
    std::vector<ZchunkPiece> fetched;
    std::vector<ByteRange> ranges;
    std::uint64_t archiveBytes = 0;
    std::uint64_t missingBytes = 0;
};

std::optional<ChunkPlan> chunkPlan(zckCtx* kept, zckCtx* target)
{
    std::unordered_map<std::string, ChunkInfo> keptChunks;
    for (zckChunk* chunk = zck_get_first_chunk(kept); chunk; chunk = zck_get_next_chunk(chunk))
        if (std::optional<ChunkInfo> info = chunkInfo(chunk); info && info->compressedSize > 0)
            keptChunks.emplace(info->hexDigest, *info);

    ChunkPlan plan;
    for (zckChunk* chunk = zck_get_first_chunk(target); chunk; chunk = zck_get_next_chunk(chunk)) {
        const std::optional<ChunkInfo> info = chunkInfo(chunk);
        if (!info)
            return std::nullopt;
        const bool isDictionary = zck_get_chunk_number(chunk) == 0;
        if (info->compressedSize == 0) {
            if (isDictionary || info->size == 0)
                continue; // no dictionary, or an empty chunk
            return std::nullopt;
        }
        ZchunkPiece piece{info->start, info->compressedSize, info->size, isDictionary ? 0 : plan.archiveBytes,
                          std::nullopt, info->hexDigest};
        if (const auto found = keptChunks.find(info->hexDigest);
            found != keptChunks.end() && found->second.compressedSize == info->compressedSize &&
            found->second.size == info->size)
            piece.keptStart = found->second.start;
        else {
            plan.missingBytes += piece.compressedSize;
            if (!plan.ranges.empty() && plan.ranges.back().last + 1 == piece.start)
                plan.ranges.back().last += piece.compressedSize;
            else
                plan.ranges.push_back({piece.start, piece.start + piece.compressedSize - 1});
        }
        if (isDictionary)
            plan.dictionary = piece;
        else {
            plan.archiveBytes += piece.size;
            (piece.keptStart ? plan.kept : plan.fetched).push_back(std::move(piece));
        }
    }
    return plan;
}

// Writes the pieces into the new .zck and counts them for the progress.
class ZckPieces : public RangePieceSink {
public:
    ZckPieces(int fd, const ZchunkDeltaRequest& request, std::uint64_t& fetched, std::uint64_t total)
        : fd_(fd), request_(request), fetched_(fetched), total_(total)
    {}

    bool piece(std::uint64_t offset, const char* data, std::size_t size) override
    {
        writeAt(fd_, offset, data, size);
        fetched_ += size;
        return wanted();
    }
    bool stillWanted() override { return wanted(); }

    bool cancelled = false;

private:
    bool wanted()
    {
        cancelled = request_.progress && !request_.progress(fetched_, total_);
        return !cancelled;
    }

    int fd_;
    const ZchunkDeltaRequest& request_;
    std::uint64_t& fetched_;
    std::uint64_t total_;
};

// Sets the flag when leaving, so that threads still at work end early.
struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
};

class DeltaFetch {
public:
    DeltaFetch(HttpClient& client, const ZchunkDeltaRequest& request) : client_(client), request_(request) {}

    ZchunkDeltaResult run()
    {
        try {
            fetch();
        } catch (const std::exception& error) {
            end(ZchunkDeltaOutcome::Failed, error.what());
        }
        if (result_.outcome == ZchunkDeltaOutcome::Rebuilt && result_.archiveBytes > result_.bytesFetched)
            result_.bytesSaved = result_.archiveBytes - result_.bytesFetched;
        return result_;
    }

private:
    void end(ZchunkDeltaOutcome outcome, std::string reason)
    {
        result_.outcome = outcome;
        result_.reason = std::move(reason);
    }

    void fetch()
    {
        // The kept .zck first: without it nothing is fetched at all.
        if (!isExistingFile(request_.keptZck))
            return end(ZchunkDeltaOutcome::NotWorthIt, "no .zck of the previous release is kept");
        const ReadFd keptFd(request_.keptZck);
        Zck kept(zck_create());
        if (keptFd.get() < 0 || !kept || !zck_init_read(kept.get(), keptFd.get()))
            return end(ZchunkDeltaOutcome::NotWorthIt,
                       "the kept " + request_.keptZck + " is unreadable: " + zckError(kept.get()));

        StagedFile newZck(request_.newZck, true);
        const int fd = ::fileno(newZck.stream());
        Zck target(zck_create());
        if (!target || !zck_init_adv_read(target.get(), fd))
            return end(ZchunkDeltaOutcome::Failed, zckError(target.get()));
        if (!fetchHeader(target.get(), fd))
            return;
        const std::optional<ZchunkDigest> digest = digestKind(target.get());
        std::optional<ChunkPlan> plan = chunkPlan(kept.get(), target.get());
        if (!digest || !plan)
            return end(ZchunkDeltaOutcome::Failed, "the chunks of " + request_.http.url + ": " + zckError(target.get()));
        result_.archiveBytes = plan->archiveBytes;
        result_.missingBytes = plan->missingBytes;
        const std::uint64_t total = result_.bytesFetched + result_.missingBytes;
        if (total * 100 > result_.archiveBytes * request_.maxMissingPercent)
            return end(ZchunkDeltaOutcome::NotWorthIt, std::to_string(result_.missingBytes) +
                                                           " bytes of the new release are not in the kept .zck, over " +
                                                           std::to_string(request_.maxMissingPercent) + "% of its " +
                                                           std::to_string(result_.archiveBytes) +
                                                           ": the whole archive is cheaper");

        StagedFile archive(request_.archive);
        const ZchunkFiles files{keptFd.get(), fd, ::fileno(archive.stream())};
        if (!rebuild(*plan, *digest, files, total))
            return;
        archive.commit();
        newZck.commit();
        result_.outcome = ZchunkDeltaOutcome::Rebuilt;
    }

    // The kept chunks are decompressed while the missing ones arrive (unless
    // the dictionary they need is among those), then the fetched ones.
    bool rebuild(const ChunkPlan& plan, ZchunkDigest digest, const ZchunkFiles& files, std::uint64_t total)
    {
        std::string dictionary;
        if (plan.dictionary && plan.dictionary->keptStart)
            dictionary = keptDictionary(*plan.dictionary, files);
        const bool keptFirst = !plan.dictionary || plan.dictionary->keptStart;

        std::atomic<bool> stop{false};
        std::optional<ZchunkRebuild> chunks;
        std::future<std::string> keptDone;
        const StopOnExit stopThreads{stop};
        if (keptFirst) {
            chunks.emplace(files, digest, dictionary);
            keptDone = std::async(std::launch::async, [&] { return chunks->run(plan.kept, stop); });
        }
        if (!plan.ranges.empty()) {
            ZckPieces pieces(files.newZck, request_, result_.bytesFetched, total);
            const RangeFetchResult got =
                fetchRanges(client_, request_.http, plan.ranges, pieces, request_.rangesPerRequest);
            if (pieces.cancelled)
                return stopped(stop, keptDone);
            if (!got.complete) {
                stop = true;
                end(ZchunkDeltaOutcome::Failed, "the missing chunks of " + request_.http.url + ": " + got.error);
                return false;
            }
        }
        if (!keptFirst) {
            if (!checkedDictionary(*plan.dictionary, digest, files, dictionary))
                return false;
            chunks.emplace(files, digest, dictionary);
            keptDone = std::async(std::launch::async, [&] { return chunks->run(plan.kept, stop); });
        }
        if (!finished(keptDone, stop))
            return false;
        std::future<std::string> fetchedDone =
            std::async(std::launch::async, [&] { return chunks->run(plan.fetched, stop); });
        if (!finished(fetchedDone, stop))
            return false;
        if (const unsigned failed = chunks->failedDigests()) {
            end(ZchunkDeltaOutcome::Failed,
                std::to_string(failed) + " chunk(s) of the new .zck do not match their digest");
            return false;
        }
        return true;
    }

    // Waits for local work, asking the caller about every 100 ms whether it
    // is still wanted: decompressing a large release takes a while.
    bool finished(std::future<std::string>& work, std::atomic<bool>& stop)
    {
        using namespace std::chrono_literals;
        while (work.wait_for(100ms) != std::future_status::ready)
            if (request_.progress && !request_.progress(result_.bytesFetched, result_.bytesFetched))
                return stopped(stop, work);
        const std::string error = work.get();
        if (!error.empty())
            end(ZchunkDeltaOutcome::Failed, "rebuilding the archive: " + error);
        return error.empty();
    }

    bool stopped(std::atomic<bool>& stop, std::future<std::string>& work)
    {
        stop = true;
        if (work.valid())
            work.wait();
        end(ZchunkDeltaOutcome::Cancelled, "cancelled");
        return false;
    }

    std::string keptDictionary(const ZchunkPiece& piece, const ZchunkFiles& files)
    {
        std::string compressed(piece.compressedSize, '\0');
        readAt(files.kept, *piece.keptStart, compressed.data(), compressed.size());
        writeAt(files.newZck, piece.start, compressed.data(), compressed.size());
        return decompressedDictionary(compressed, piece.size);
    }

    bool checkedDictionary(const ZchunkPiece& piece, ZchunkDigest digest, const ZchunkFiles& files,
                           std::string& dictionary)
    {
        std::string compressed(piece.compressedSize, '\0');
        readAt(files.newZck, piece.start, compressed.data(), compressed.size());
        if (!chunkDigestMatches(digest, compressed, piece.digest)) {
            end(ZchunkDeltaOutcome::Failed, "1 chunk(s) of the new .zck do not match their digest (its dictionary)");
            return false;
        }
        dictionary = decompressedDictionary(compressed, piece.size);
        return true;
    }

    // Lead and header of the new .zck, the range grown once the lead tells
    // the header's length.
    bool fetchHeader(zckCtx* target, int fd)
    {
        const int lead = zck_get_min_download_size();
        if (lead <= 0 || !fetchInto(fd, {{0, static_cast<std::uint64_t>(lead) - 1}}, "its header"))
            return false;
        if (!seekTo(fd, 0) || !zck_read_lead(target)) {
            end(ZchunkDeltaOutcome::Failed, request_.http.url + " is not a zchunk file: " + zckError(target));
            return false;
        }
        const ssize_t headerLength = zck_get_header_length(target);
        if (headerLength > lead &&
            !fetchInto(fd, {{static_cast<std::uint64_t>(lead), static_cast<std::uint64_t>(headerLength) - 1}},
                       "its header"))
            return false;
        const ssize_t leadLength = zck_get_lead_length(target);
        if (leadLength <= 0 || !seekTo(fd, static_cast<std::uint64_t>(leadLength)) || !zck_read_header(target)) {
            end(ZchunkDeltaOutcome::Failed, "the header of " + request_.http.url + ": " + zckError(target));
            return false;
        }
        return true;
    }

    bool fetchInto(int fd, const std::vector<ByteRange>& ranges, const char* what)
    {
        ZckPieces pieces(fd, request_, result_.bytesFetched, 0);
        const RangeFetchResult got = fetchRanges(client_, request_.http, ranges, pieces, 1);
        if (got.complete)
            return true;
        if (pieces.cancelled)
            end(ZchunkDeltaOutcome::Cancelled, "cancelled");
        else if (got.status == "404") {
            result_.notPublished = true;
            end(ZchunkDeltaOutcome::Failed, "no .zck is published: " + request_.http.url + " answered 404");
        } else
            end(ZchunkDeltaOutcome::Failed, std::string(what) + " from " + request_.http.url + ": " + got.error);
        return false;
    }

    HttpClient& client_;
    const ZchunkDeltaRequest& request_;
    ZchunkDeltaResult result_;
};

} // namespace

ZchunkDeltaResult fetchZchunkDelta(HttpClient& client, const ZchunkDeltaRequest& request)
{
    return DeltaFetch(client, request).run();
}

std::string makeZchunk(const std::string& archive, const std::string& zck, const std::atomic<bool>* stop)
{
    try {
        const ReadFd in(archive);
        if (in.get() < 0)
            return "cannot open " + archive + ": " + std::strerror(errno);
        StagedFile out(zck);
        Zck writer(zck_create());
        if (!writer || !zck_init_write(writer.get(), ::fileno(out.stream())))
            return "cannot make " + zck + ": " + zckError(writer.get());
        std::vector<char> buffer(1 << 20);
        for (;;) {
            if (stop && *stop)
                return "stopped";
            const auto n = ::read(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0)
                return "cannot read " + archive + ": " + std::strerror(errno);
            if (n == 0)
                break;
            if (zck_write(writer.get(), buffer.data(), static_cast<std::size_t>(n)) != n)
                return "cannot make " + zck + ": " + zckError(writer.get());
        }
        // The chunks are written only now.
        if (!zck_close(writer.get()))
            return "cannot make " + zck + ": " + zckError(writer.get());
        writer.reset();
        out.commit();
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace platform
