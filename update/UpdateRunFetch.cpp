#include "update/UpdateRun.h"

#include "platform/FileOps.h"
#include "update/DeltaFetch.h"
#include "update/ReleaseChange.h"
#include "update/UpdateFolder.h"

// The run's side that talks to the release's location: whether it changed,
// and fetching it by delta or whole.

namespace fs = std::filesystem;

std::optional<UpdateOutcome> TUpdateRun::askWhetherChanged(const UpdateSetup& setup, const std::string& source,
                                                           const std::optional<InstalledRelease>& installed,
                                                           const TReleaseCheck& releaseCheck, DownloadOptions& options)
{
    switch (askReleaseChange(fetch_, messages_, setup, source, installed, releaseCheck.hasKey(), options)) {
    case ReleaseChange::Failed: return fetchFailed();
    case ReleaseChange::Same: messages_.information(kNoNewReleaseText); return UpdateOutcome::Unchanged;
    case ReleaseChange::Differs:
    case ReleaseChange::Unknown: break;
    }
    if (setup.mode == UpdateMode::CheckOnly) {
        messages_.information(kNewReleaseText);
        return UpdateOutcome::NewReleaseFound;
    }
    return std::nullopt;
}

FetchResult TUpdateRun::fetchRelease(const UpdateSetup& setup, const std::string& source, const fs::path& archive,
                                     const DownloadOptions& options, FetchAttempt& attempt)
{
    view_.fetchStarting(source, setup.http);
    const std::string to = platform::fromPath(archive);
    if (attempt == FetchAttempt::Delta) {
        const DeltaRequest delta{source, to, options, fetch_.limits(), zchunk_ && zchunk_->wanted()};
        switch (fetchDelta(fetch_, http_, watch_, UpdateFolder(setup.programFolder), delta)) {
        case DeltaResult::Rebuilt: return FetchResult::Fetched;
        case DeltaResult::Unchanged: return FetchResult::NotModified;
        case DeltaResult::Stopped: return FetchResult::Failed;
        case DeltaResult::WholeWithoutZck:
            if (zchunk_)
                zchunk_->notPublished();
            [[fallthrough]];
        case DeltaResult::WholeNeeded: attempt = FetchAttempt::Whole; break;
        }
    }
    if (setup.http)
        return fetch_.download(source, to, options);
    return fetch_.GetNetFile(source, to) ? FetchResult::Fetched : FetchResult::Failed;
}

UpdateOutcome TUpdateRun::fetchFailed()
{
    if (interrupted())
        return UpdateOutcome::Interrupted;
    messages_.error(u"Не удалось обновить файл!");
    return UpdateOutcome::FetchFailed;
}
