// The values of section [Update] of "Tavrel.INI", one table for every key:
// each key reads a number the same way, refuses what it cannot use with a
// message naming key and value, and what it takes is the limit the download
// gets.
#include "app/Startup.h"
#include "db/SettingsFile.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDir.h"
#include "update/SettingsNumber.h"
#include "update/UpdateSettings.h"

#include <gtest/gtest.h>

namespace {

// What a run makes of one key: the limit or setting it gives, or "refused".
std::string outcome(const std::string& key, const std::string& value, std::string& message)
{
    testsupport::TempDir dir{"tavrel-settings"};
    testsupport::writeFileBytes(dir / "Tavrel.INI", "[Update]\n" + key + "=" + value + "\n");
    UserIniFile = std::make_unique<TSettingsFile>(dir / "Tavrel.INI");
    const struct Reset {
        ~Reset() { UserIniFile.reset(); }
    } reset;
    DownloadLimits limits;
    try {
        limits = readDownloadLimits();
    } catch (const MalformedSetting& error) {
        message = error.what();
        return "refused";
    }
    const UpdateSettingsRead read = readUpdateSettings(&UserIniFile->profile());
    if (!read.error.empty()) {
        message = platform::toUtf8(read.error);
        return "refused";
    }
    read.settings.applyTo(limits);
    if (key == kMaxDownloadKey)
        return limits.maxBytes ? std::to_string(*limits.maxBytes) : "no cap";
    if (key == kLowSpeedKey)
        return std::to_string(limits.lowSpeedBytesPerSecond);
    if (key == kLowSpeedWindowKey)
        return std::to_string(limits.lowSpeedWindow.count()) + " ms";
    if (key == kDownloadTimeoutKey)
        return std::to_string(limits.overallTimeout.count()) + " ms";
    if (key == kProxyKey)
        return read.settings.proxy;
    if (key == kMaxRateKey) // the cap, and the default floor of 1 KiB/s under it
        return std::to_string(limits.maxBytesPerSecond) + " floor " + std::to_string(limits.lowSpeedBytesPerSecond);
    if (key == kDeltaUpdatesKey)
        return read.settings.deltaUpdates ? "deltas" : "no deltas";
    return read.settings.allowDowngrade ? "allowed" : "refused downgrades";
}

} // namespace

TEST(SettingsValues, EveryKeyReadsItsValueAlikeAndNamesWhatItRefuses)
{
    struct Case {
        const char* key;
        const char* value;
        const char* taken; // "refused": the run stops with a message
    };
    const Case cases[] = {
        // The same number syntax for all: blanks and a leading '+' allowed.
        {"MaxDownloadMB", "+5", "5242880"},
        {"LowSpeedKB", "+5", "5120"},
        {"LowSpeedSec", "+5", "5000 ms"},
        {"DownloadTimeoutMin", "+5", "300000 ms"},
        {"MaxDownloadMB", " 2 ", "2097152"},
        {"DownloadTimeoutMin", " 2 ", "120000 ms"},
        {"MaxDownloadMB", "", "no cap"},
        {"MaxDownloadMB", "0", "no cap"},
        {"LowSpeedKB", "0", "0"},
        {"MaxDownloadMB", "17592186044415", "18446744073708503040"},
        {"MaxDownloadMB", "17592186044416", "refused"},
        {"LowSpeedKB", "18446744073709551616", "refused"},
        // Whole numbers take no fraction; the times do, down to one second.
        {"MaxDownloadMB", "0.5", "refused"},
        {"LowSpeedKB", "1.5", "refused"},
        {"LowSpeedSec", "1.5", "1500 ms"},
        {"DownloadTimeoutMin", "0.05", "3000 ms"},
        {"LowSpeedSec", "0.5", "refused"},
        {"LowSpeedSec", "0", "refused"},
        {"DownloadTimeoutMin", "0.0001", "refused"},
        {"DownloadTimeoutMin", "0", "refused"},
        // Signs, forms no reader shares, words.
        {"MaxDownloadMB", "-1", "refused"},
        {"LowSpeedSec", "-5", "refused"},
        {"DownloadTimeoutMin", "++5", "refused"},
        {"LowSpeedSec", ".5", "refused"},
        {"LowSpeedSec", "5.", "refused"},
        {"DownloadTimeoutMin", "1e3", "refused"},
        {"DownloadTimeoutMin", "inf", "refused"},
        {"LowSpeedKB", "5 KB", "refused"},
        {"AllowDowngrade", "1", "allowed"},
        {"AllowDowngrade", "yes", "refused"},
        {"MaxRateKB", "+512", "524288 floor 1024"},
        {"MaxRateKB", "", "0 floor 1024"},
        {"MaxRateKB", "0", "0 floor 1024"},
        {"MaxRateKB", "1", "1024 floor 512"}, // a floor above half the cap would give up every capped download
        {"MaxRateKB", "1M", "refused"},
        {"MaxRateKB", "0.5", "refused"},
        {"DeltaUpdates", "0", "no deltas"},
        {"DeltaUpdates", "", "deltas"},
        {"DeltaUpdates", "no", "refused"},
        // A proxy either client can use, or a message naming it.
        {"Proxy", "proxy.branch:3128", "proxy.branch:3128"},
        {"Proxy", "http://[::1]:3128", "http://[::1]:3128"},
        {"Proxy", "https://user:secret@proxy.branch", "https://user:secret@proxy.branch"},
        {"Proxy", "not a url", "refused"},
        {"Proxy", "ftp://proxy.branch:21", "refused"},
        {"Proxy", "http://[::1", "refused"},
        {"Proxy", ":", "refused"},
        {"Proxy", "http://proxy:99999", "refused"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(outcome(c.key, c.value, message), c.taken) << c.key << "=" << c.value;
        if (std::string(c.taken) == "refused") {
            EXPECT_NE(message.find(" неверное значение [Update] " + std::string(c.key) + "=" + c.value + ": нужно "),
                      std::string::npos)
                << message;
        }
    }
}
