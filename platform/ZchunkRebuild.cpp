#include "ZchunkRebuild.h"
#include "FileAt.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform {

struct ZchunkRebuild::Dictionary {
    explicit Dictionary(const std::string& bytes) : handle(ZSTD_createDDict(bytes.data(), bytes.size()))
    {
        if (!handle)
            throw std::runtime_error("the .zck's dictionary is unusable");
    }
    ~Dictionary() { ZSTD_freeDDict(handle); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    ZSTD_DDict* handle;
};

namespace {

struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// In lower-case hexadecimal, as libzck writes digests.
std::string digestOf(ZchunkDigest kind, const std::string& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned char out[crypto_hash_sha512_BYTES];
    std::size_t length = 0;
    switch (kind) {
    case ZchunkDigest::Sha256:
        crypto_hash_sha256(out, bytes, data.size());
        length = crypto_hash_sha256_BYTES;
        break;
    case ZchunkDigest::Sha512:
    case ZchunkDigest::Sha512Half:
        crypto_hash_sha512(out, bytes, data.size());
        // The half form is the first 128 bits of SHA-512.
        length = kind == ZchunkDigest::Sha512 ? sizeof out : sizeof out / 4;
        break;
    case ZchunkDigest::Sha1:
        throw std::runtime_error("the .zck's chunks have SHA-1 digests, which are not checked here");
    }
    char hex[2 * sizeof out + 1];
    return sodium_bin2hex(hex, sizeof hex, out, length);
}

// A chunk's bytes; a .zck made without compression holds each chunk as it is.
// `out` is reused from chunk to chunk.
void decompress(ZSTD_DCtx* context, ZSTD_DDict* dictionary, const std::string& compressed, std::uint64_t size,
                std::string& out)
{
    if (ZSTD_getFrameContentSize(compressed.data(), compressed.size()) == ZSTD_CONTENTSIZE_ERROR) {
        if (compressed.size() != size)
            throw std::runtime_error("a chunk of the .zck is neither compressed nor of its size");
        out = compressed;
        return;
    }
    out.resize(size);
    const std::size_t got =
        dictionary ? ZSTD_decompress_usingDDict(context, out.data(), out.size(), compressed.data(),
                                                compressed.size(), dictionary)
                   : ZSTD_decompressDCtx(context, out.data(), out.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(got))
        throw std::runtime_error(std::string("decompressing a chunk of the .zck: ") + ZSTD_getErrorName(got));
    if (got != size)
        throw std::runtime_error("a chunk of the .zck decompresses to " + std::to_string(got) + " bytes, not " +
                                 std::to_string(size));
}

unsigned threadCount(std::size_t pieces)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({cores, 8, std::max<std::size_t>(pieces, 1)}));
}

} // namespace

bool chunkDigestMatches(ZchunkDigest kind, const std::string& data, const std::string& digest)
{
    return digestOf(kind, data) == digest;
}

std::string decompressedDictionary(const std::string& compressed, std::uint64_t size)
{
    std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
    std::string dictionary;
    decompress(context.get(), nullptr, compressed, size, dictionary);
    return dictionary;
}

ZchunkRebuild::ZchunkRebuild(ZchunkFiles files, ZchunkDigest digest, const std::string& dictionary)
    : files_(files), digest_(digest)
{
    if (!dictionary.empty())
        dictionary_ = std::make_unique<Dictionary>(dictionary);
}

ZchunkRebuild::~ZchunkRebuild() = default;

std::string ZchunkRebuild::run(const std::vector<ZchunkPiece>& pieces, const std::atomic<bool>& stop)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string error;
    const auto work = [&] {
        std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
        std::string compressed;
        std::string bytes;
        try {
            if (!context)
                throw std::runtime_error("out of memory for decompressing");
            for (std::size_t i = next++; i < pieces.size() && !stop && !failed; i = next++) {
                const ZchunkPiece& piece = pieces[i];
                compressed.resize(piece.compressedSize);
                if (piece.keptStart) {
                    // Chunks of the kept .zck were checked when they came;
                    // the signature of the rebuilt archive proves them again.
                    readAt(files_.kept, *piece.keptStart, compressed.data(), compressed.size());
                    writeAt(files_.newZck, piece.start, compressed.data(), compressed.size());
                } else {
                    readAt(files_.newZck, piece.start, compressed.data(), compressed.size());
                    if (!chunkDigestMatches(digest_, compressed, piece.digest)) {
                        ++failedDigests_;
                        continue;
                    }
                }
                decompress(context.get(), dictionary_ ? dictionary_->handle : nullptr, compressed, piece.size, bytes);
                writeAt(files_.archive, piece.archiveOffset, bytes.data(), bytes.size());
            }
        } catch (const std::exception& what) {
            const std::lock_guard<std::mutex> hold(errorLock);
            if (error.empty())
                error = what.what();
            failed = true;
        }
    };
    const unsigned count = threadCount(pieces.size());
    std::vector<std::thread> helpers;
    helpers.reserve(count - 1);
    for (unsigned i = 1; i < count; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (!error.empty())
        return error;
    return stop ? "stopped" : std::string();
}

} // namespace platform
