#pragma once
// The archive rebuilt from the chunks of a .zck on a thread per core: each
// chunk's compressed bytes come either from the kept .zck (and are copied
// into the new one) or from the new .zck, where they were fetched and are
// checked against their digest; each is decompressed to its place in the
// archive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ZchunkPiece {
    std::uint64_t start = 0; // of its compressed bytes in the new .zck
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;          // decompressed
    std::uint64_t archiveOffset = 0; // where the decompressed bytes go
    std::optional<std::uint64_t> keptStart; // where the kept .zck holds the same chunk
    std::string digest; // of the compressed bytes, in hexadecimal as libzck gives it
};

enum class ZchunkDigest { Sha1, Sha256, Sha512, Sha512Half };

struct ZchunkFiles {
    int kept = -1;
    int newZck = -1;
    int archive = -1;
};

class ZchunkRebuild {
public:
    // `dictionary`: the decompressed dictionary of the .zck, empty if none.
    ZchunkRebuild(ZchunkFiles files, ZchunkDigest digest, const std::string& dictionary);
    ~ZchunkRebuild();
    ZchunkRebuild(const ZchunkRebuild&) = delete;
    ZchunkRebuild& operator=(const ZchunkRebuild&) = delete;

    // Decompresses `pieces` on a thread per core; a piece taken from the
    // kept .zck is copied into the new one, any other is checked first.
    // Returns empty, or why not; `stop` ends it early (with "stopped").
    std::string run(const std::vector<ZchunkPiece>& pieces, const std::atomic<bool>& stop);
    // Fetched chunks whose digest did not match, in all runs.
    unsigned failedDigests() const { return failedDigests_; }

private:
    struct Dictionary;

    ZchunkFiles files_;
    ZchunkDigest digest_;
    std::unique_ptr<Dictionary> dictionary_;
    std::atomic<unsigned> failedDigests_{0};
};

// Whether `data` has `digest` (hexadecimal) by the .zck's kind of digest.
bool chunkDigestMatches(ZchunkDigest kind, const std::string& data, const std::string& digest);

// The dictionary of a .zck (its chunk 0, itself compressed) decompressed.
std::string decompressedDictionary(const std::string& compressed, std::uint64_t size);

} // namespace platform
