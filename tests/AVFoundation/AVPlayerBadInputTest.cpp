#include "../Platform/VirtualTimeFixture.h"
#include "AVFoundationErrors.h"
#include "AVPlayer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

// Movies made by fixtures/make-movie-fixtures.sh that the player must refuse: each ends in status
// Failed with an error of its domain, announced on the main thread, and no file but the movie
// itself is opened, neither through the player (its open-attempt report) nor behind its back
// (inotify on the movie's folder). Each movie sits in a folder of its own beside "decoy.mov",
// the sibling the playlist, the concatenation script and the alias point at.

namespace platform {

void PrintTo(AVPlayerStatus status, std::ostream* out)
{
    *out << (status == AVPlayerStatus::Unknown ? "Unknown" : status == AVPlayerStatus::ReadyToPlay ? "ReadyToPlay" : "Failed");
}

} // namespace platform

namespace {

using namespace platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* decoyName = "decoy.mov";

struct BadMovie {
    const char* file;
    // The codes it may fail with: where more than one, the layer that notices (container,
    // stream parameters, decoder) is FFmpeg's choice and may change between its versions.
    std::vector<int> codes;
    // A largest frame side to set first; 0 keeps the default.
    int maximumDimension = 0;
};

void PrintTo(const BadMovie& movie, std::ostream* out) { *out << movie.file; }

const BadMovie badMovies[] = {
    { "missing.mov", { AVErrorFileNotFound } },
    { "bad-empty.mov", { AVErrorFileFormatNotRecognized, AVErrorDecodeFailed } },
    { "bad-truncated.mov", { AVErrorDecodeFailed, AVErrorFileFormatNotRecognized } },
    { "bad-truncated-header.mov", { AVErrorFileFormatNotRecognized, AVErrorDecodeFailed } },
    { "bad-jpeg.mov", { AVErrorFileFormatNotRecognized } },
    { "bad-playlist.mov", { AVErrorFileFormatNotRecognized } },
    { "bad-concat.mov", { AVErrorFileFormatNotRecognized } },
    { "bad-audio-only.mov", { AVErrorDecoderNotFound, AVErrorFileFormatNotRecognized } },
    { "bad-hevc.mov", { AVErrorDecoderNotFound } },
    { "bad-two-video.mov", { AVErrorDecoderNotFound, AVErrorFileFormatNotRecognized } },
    // FFmpeg refuses this size itself, so its stream may end up with no size at all.
    { "bad-huge.mov", { AVErrorMediaDimensionsTooLarge, AVErrorDecodeFailed, AVErrorDecoderNotFound } },
    { "bad-huge-header.mov", { AVErrorMediaDimensionsTooLarge } },
    { "bad-wide.mov", { AVErrorMediaDimensionsTooLarge } },
    { "grey-levels.mov", { AVErrorMediaDimensionsTooLarge }, 32 },
    { "bad-size-change.mov", { AVErrorMediaDimensionsTooLarge, AVErrorDecodeFailed } },
    { "bad-dref-alias.mov", { AVErrorDecodeFailed, AVErrorFileFormatNotRecognized, AVErrorDecoderNotFound, AVErrorFileNotFound } },
    // FFmpeg's demuxer reads a "url " data reference as the movie itself (only an alias leads
    // elsewhere), so this one fails for want of the samples it does not hold.
    { "bad-dref-url.mov", { AVErrorDecodeFailed, AVErrorFileFormatNotRecognized } },
};

// The path an address names, for comparing the player's reports with the movie's path: a
// "file:" URL or a plain path, as the player may hand either to FFmpeg.
std::string pathOfAddress(std::string address)
{
    if (address.rfind("file:", 0) == 0) {
        address.erase(0, 5);
        if (address.rfind("//", 0) == 0)
            address.erase(0, 2);
    }
    return fs::path(address).lexically_normal().string();
}

// The names of the files opened in one folder while it is watched, by anyone (the folder is the
// test's own), so that an opening the player does not report shows as well.
class FolderOpenings {
public:
    explicit FolderOpenings(const fs::path& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, folder.c_str(), IN_OPEN);
    }
    ~FolderOpenings()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderOpenings(const FolderOpenings&) = delete;
    FolderOpenings& operator=(const FolderOpenings&) = delete;

    bool isWatching() const { return m_fd >= 0 && m_watch >= 0; }

    std::set<std::string> names() const
    {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (size_t at = 0; at + sizeof(inotify_event) <= size_t(length);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    names.insert("(events lost)");
                else if (event->len > 0 && !(event->mask & IN_ISDIR))
                    names.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// What the player reported about the addresses it was asked to open; the reports come on its
// opening thread.
struct OpenAttempts {
    void add(const std::string& address, bool allowed)
    {
        std::lock_guard lock(mutex);
        (allowed ? allowedPaths : refusedPaths).push_back(pathOfAddress(address));
    }
    std::vector<std::string> allowed()
    {
        std::lock_guard lock(mutex);
        return allowedPaths;
    }

    std::mutex mutex;
    std::vector<std::string> allowedPaths;
    std::vector<std::string> refusedPaths;
};

struct Outcome {
    bool settled = false; // the status left Unknown, and a ready item then failed or ended
    bool failedBeforeObserved = false;
    std::vector<AVPlayerStatus> announced;
    bool announcedOffMainThread = false;
    AVPlayerStatus status = AVPlayerStatus::Unknown;
    std::optional<Error> error;
    double endPosition = 0;
    double duration = 0;
    std::string moviePath;
    std::vector<std::string> allowedAddresses;
    std::set<std::string> openedNames;
    bool openingsWatched = false;
};

class AVPlayerBadInputTest : public VirtualTimeFixture, public testing::WithParamInterface<BadMovie> {
protected:
    void TearDown() override
    {
        AVPlayer::setOpenAttemptObserver({});
        AVPlayer::setMaximumVideoDimension(0);
        VirtualTimeFixture::TearDown();
    }

    // Opens the fixture as the tutorial does and, once it is ready, plays it (pausing at its
    // end) until it fails or ends.
    Outcome playFixture(const std::string& file)
    {
        tavric::test::TemporaryFolder folder;
        const fs::path fixtures = tavric::test::testDataDirectory() / "AVFoundation" / "fixtures";
        const fs::path movie = folder / file;
        if (fs::exists(fixtures / file))
            fs::copy_file(fixtures / file, movie);
        fs::copy_file(fixtures / "grey-levels.mov", folder / decoyName);

        Outcome outcome;
        outcome.moviePath = movie.lexically_normal().string();
        FolderOpenings openings(folder.path());
        auto attempts = std::make_shared<OpenAttempts>();
        AVPlayer::setOpenAttemptObserver([attempts](const std::string& address, bool allowed) { attempts->add(address, allowed); });

        std::shared_ptr<AVPlayer> player = AVPlayer::playerWithURL("file://" + movie.string());
        outcome.failedBeforeObserved = player->status() != AVPlayerStatus::Unknown;
        player->setActionAtItemEnd(AVPlayerActionAtItemEnd::Pause);
        AVPlayer* observed = player.get();
        auto token = player->addObserverForKeyPath("status", KeyValueObservable::None, [&outcome, observed](const std::string&, bool) {
            outcome.announced.push_back(observed->status());
            outcome.announcedOffMainThread |= !RunLoop::isMainThread();
        });

        outcome.settled = runUntil([&] { return player->status() != AVPlayerStatus::Unknown; });
        if (outcome.settled && player->status() == AVPlayerStatus::ReadyToPlay) {
            player->play();
            outcome.settled = playUntilStopped(*player);
        }
        outcome.status = player->status();
        outcome.error = player->error();
        outcome.endPosition = player->currentTime();
        outcome.duration = player->duration();

        token.reset();
        player.reset();
        loop.runUntilIdle();
        AVPlayer::setOpenAttemptObserver({});
        outcome.allowedAddresses = attempts->allowed();
        outcome.openedNames = openings.names();
        outcome.openingsWatched = openings.isWatching();
        return outcome;
    }

    // Plays in virtual time, a display frame per idle turn of the loop, until the item fails or
    // its end pauses it; false when neither comes within a few seconds of real time. The clock
    // keeps at most a few frames ahead of what the decoder has delivered, so that a slow machine
    // cannot run the item to its end before the frames that should fail it are decoded.
    bool playUntilStopped(AVPlayer& player)
    {
        constexpr double displayFrame = 1.0 / 30;
        constexpr double leadOverDecoder = 0.2;
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        auto lastProgress = Clock::now();
        double newestFrameTime = 0;
        while (player.status() != AVPlayerStatus::Failed && player.rate() != 0) {
            const auto now = Clock::now();
            if (now > giveUp)
                return false;
            if (auto frame = player.copyFrameForCurrentTime()) {
                newestFrameTime = std::max(newestFrameTime, frame->time);
                lastProgress = now;
            }
            if (loop.runOnce(0.005))
                continue;
            const bool decoderKeepsUp = player.currentTime() < newestFrameTime + leadOverDecoder;
            if (decoderKeepsUp || now - lastProgress > std::chrono::milliseconds(500)) {
                loop.advance(displayFrame);
                lastProgress = now;
            }
        }
        return true;
    }

    // Nothing but the movie opened: the player let no other address through, and nothing else
    // in the movie's folder (the decoy above all) was opened by anyone.
    static void expectOnlyTheMovieOpened(const Outcome& outcome, const std::string& file)
    {
        for (const std::string& allowed : outcome.allowedAddresses)
            EXPECT_EQ(allowed, outcome.moviePath) << "the player let another address through";
        ASSERT_TRUE(outcome.openingsWatched);
        for (const std::string& name : outcome.openedNames)
            EXPECT_EQ(name, file) << "a file beside the movie was opened";
    }
};

TEST_P(AVPlayerBadInputTest, FailsWithoutOpeningAnythingElse)
{
    const BadMovie& movie = GetParam();
    if (movie.maximumDimension)
        AVPlayer::setMaximumVideoDimension(movie.maximumDimension);

    const Outcome outcome = playFixture(movie.file);

    ASSERT_TRUE(outcome.settled) << "no failure within the time allowed";
    EXPECT_FALSE(outcome.failedBeforeObserved) << "the status changed before anyone could observe it";
    EXPECT_EQ(outcome.status, AVPlayerStatus::Failed);
    ASSERT_FALSE(outcome.announced.empty());
    EXPECT_EQ(outcome.announced.back(), AVPlayerStatus::Failed);
    EXPECT_FALSE(outcome.announcedOffMainThread);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, AVFoundationErrorDomain);
    EXPECT_TRUE(std::find(movie.codes.begin(), movie.codes.end(), outcome.error->code) != movie.codes.end())
        << "code " << outcome.error->code << ": " << outcome.error->description;
    EXPECT_FALSE(outcome.error->description.empty());
    expectOnlyTheMovieOpened(outcome, movie.file);
}

INSTANTIATE_TEST_SUITE_P(Movies, AVPlayerBadInputTest, testing::ValuesIn(badMovies),
                         [](const testing::TestParamInfo<BadMovie>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.rfind('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return info.param.maximumDimension ? name + "_over_limit" : name;
                         });

// The control for the table: the same road with a good movie, beside the same decoy, ends
// ready and plays to its end; the player reports opening the movie, and only it.
TEST_F(AVPlayerBadInputTest, GoodMovieIsReadyAndPlaysToItsEnd)
{
    const Outcome outcome = playFixture("grey-levels.mov");

    ASSERT_TRUE(outcome.settled);
    EXPECT_FALSE(outcome.failedBeforeObserved);
    EXPECT_EQ(outcome.status, AVPlayerStatus::ReadyToPlay);
    EXPECT_EQ(outcome.announced, std::vector { AVPlayerStatus::ReadyToPlay });
    EXPECT_FALSE(outcome.announcedOffMainThread);
    EXPECT_FALSE(outcome.error.has_value()) << (outcome.error ? outcome.error->description : "");
    EXPECT_NEAR(outcome.duration, 1.0, 0.01);
    EXPECT_NEAR(outcome.endPosition, outcome.duration, 0.01);
    EXPECT_FALSE(outcome.allowedAddresses.empty()) << "the player reported no opening at all";
    expectOnlyTheMovieOpened(outcome, "grey-levels.mov");
    EXPECT_EQ(outcome.openedNames, std::set<std::string> { "grey-levels.mov" });
}

} // namespace
