// Upload start: the 24-megapixel camera photo of BenchPhotos.h (EXIF orientation 6, no profile)
// loaded in an edit session, signed in, and the upload tapped: from the call the upload page makes
// when its menu closes until the progress overlay is up (shown in its view; no frame is drawn, as
// the bench has no window). The reference, timed alone in the same process, is what the upload
// cannot do without: the session's composite at 2048 and its JPEG encode. The upload goes to 127.0.0.1 on a port nobody answers, so nothing leaves the machine;
// its refusal arrives after the overlay and is let run out before the next round.
//
// Each iteration is a new process (FreshProcess.h): first_upload_ms is the process's first tap
// (with reference_first:1 the composite and its encode come first, alone, as first_composite_jpeg),
// then kPairs pairs of a reference and an upload, alternating. Peak resident growth over the state
// before the tap is read from the kernel's high-water mark (reset before each tap), beside the
// budget: the composite's pixels, twice the JPEG and 2 MiB.
#include "AlertManager.h"
#include "BenchPhotos.h"
#include "BrellixFlickrAPIContext.h"
#include "FlickrManager.h"
#include "FlickrPrivacySetting.h"
#include "FreshProcess.h"
#include "GLES.h"
#include "HUDManager.h"
#include "ImageDrawing.h"
#include "Keychain.h"
#include "ModalManager.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "TavricEditSession.h"
#include "UIImage.h"
#include "UIViewController.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kPairs = 4;
constexpr double kMiB = 1024.0 * 1024.0;

bool uploadInFreshProcess(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    char folderTemplate[] = "/tmp/tavric-upload-bench-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (!folder)
        return false;
    const std::string root = folder;
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    std::signal(SIGPIPE, SIG_IGN);
    platform::NSUserDefaults::setStandardUserDefaultsPathForTesting(root + "/Preferences.plist");
    platform::setTemporaryDirectoryForTesting(root);

    // Configured and signed in, as after a login.
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(platform::Value("bench-key"), FlickrManager::APIKeyDefaultsKey);
    defaults.setObject_forKey(platform::Value("bench-secret"), FlickrManager::sharedSecretDefaultsKey);
    for (const char* key : { BrellixFlickrAPIContext::RESTRootDefaultsKey, BrellixFlickrAPIContext::uploadRootDefaultsKey,
                             BrellixFlickrAPIContext::webRootDefaultsKey, BrellixFlickrAPIContext::staticPhotosRootDefaultsKey })
        defaults.setObject_forKey(platform::Value("https://127.0.0.1:9/"), key);
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    for (const char* key : { "FlickrAuthTokenKey", "FlickrAuthTokenSecretKey", "FlickrUserName", "FlickrUserNSID" })
        keychain->setStringForKey(std::string("bench ") + key, key);
    platform::Keychain::setShared(keychain);

    auto& loop = platform::RunLoop::main();
    auto session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(arguments[0], 0, "jpg", nullptr);
    glFinish();
    if (!session->isReadyForDrawing())
        return false;
    auto base = platform::UIViewController::init();
    auto hud = HUDManager::initWithMainViewController(base);
    auto modal = ModalManager::initWithBaseController(base);
    AlertManager::sharedAlertManager().setModalManager(modal);
    auto manager = FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
        hud, session, session, nullptr, modal, nullptr);
    if (!manager || !manager->isAuthorizedForActivity(0))
        return false;
    auto privacy = FlickrPrivacySetting::init();
    loop.runUntilIdle();

    bool failed = false;
    double jpegBytes = 0, compositePixelsBytes = 0;
    // The upload's refusal arrives on the run loop; its alert is dismissed before the next tap.
    auto settle = [&] {
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (!manager->flickrRequests().empty() && Clock::now() < giveUp)
            loop.runOnce(0.01);
        modal->dismissAllPresented();
        if (hud->isHUDBeingDisplayed())
            hud->dismissHUD();
        loop.runUntilIdle();
    };
    auto reference = [&](double& peakMiB) {
        const int64_t before = fresh_process::statusKiB("VmRSS");
        const bool reset = fresh_process::resetPeakResidentSet();
        const auto start = Clock::now();
        auto image = session->compositeImageWithMaximumSize(QMSize { 2048, 2048 });
        auto jpeg = image ? platform::uprightJPEGRepresentation(*image, 0.85f) : std::nullopt;
        const double ms = millisecondsSince(start);
        peakMiB = reset ? double(fresh_process::statusKiB("VmHWM") - before) / 1024 : -1;
        if (!jpeg) {
            failed = true;
            return -1.0;
        }
        jpegBytes = double(jpeg->size());
        compositePixelsBytes = double(image->pixelWidth()) * double(image->pixelHeight()) * 4;
        return ms;
    };
    // Milliseconds to the overlay; the peak's growth over the state before the tap in `peakMiB`.
    auto upload = [&](double& peakMiB) {
        const int64_t before = fresh_process::statusKiB("VmRSS");
        const bool reset = fresh_process::resetPeakResidentSet();
        const auto start = Clock::now();
        manager->uploadImageTitled_privacy("Boats", privacy);
        const double ms = millisecondsSince(start);
        peakMiB = reset ? double(fresh_process::statusKiB("VmHWM") - before) / 1024 : -1;
        if (!hud->isHUDBeingDisplayed() || manager->flickrRequests().empty())
            failed = true;
        settle();
        return ms;
    };

    double peak = 0;
    if (arguments.size() > 1 && arguments[1] == "reference-first") {
        fresh_process::report("first_reference_ms", reference(peak));
        fresh_process::report("first_reference_peak_MiB", peak);
    }
    fresh_process::report("first_upload_ms", upload(peak));
    fresh_process::report("first_upload_peak_MiB", peak);
    for (int i = 0; i < kPairs && !failed; ++i) {
        const bool referenceFirst = i % 2 == 0;
        if (referenceFirst)
            fresh_process::report("reference_ms_" + std::to_string(i), reference(peak));
        fresh_process::report("upload_ms_" + std::to_string(i), upload(peak));
        fresh_process::report("upload_peak_MiB_" + std::to_string(i), peak);
        if (!referenceFirst)
            fresh_process::report("reference_ms_" + std::to_string(i), reference(peak));
    }
    fresh_process::report("jpeg_MiB", jpegBytes / kMiB);
    fresh_process::report("peak_budget_MiB", (compositePixelsBytes + 2 * jpegBytes) / kMiB + 2);
    manager.reset();
    AlertManager::sharedAlertManager().setModalManager(nullptr);
    platform::Keychain::setShared(nullptr);
    platform::NSFileManager::defaultManager().removeItemAtPath(root);
    return !failed;
}

void BM_UploadStart(benchmark::State& state)
{
    const bench_photos::Photo* photo = bench_photos::photo(bench_photos::Kind::Camera24MP);
    if (!photo) {
        state.SkipWithError("the camera photo could not be made");
        return;
    }
    const bool referenceFirst = state.range(0) != 0;
    std::vector<double> firstReference, firstReferencePeak, first, firstPeak, uploads, references, peaks, budget, jpeg;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ photo->path, referenceFirst ? "reference-first" : "upload-first" });
        if (!run.ok) {
            state.SkipWithError("the upload process failed");
            return;
        }
        if (referenceFirst) {
            firstReference.push_back(run["first_reference_ms"]);
            firstReferencePeak.push_back(run["first_reference_peak_MiB"]);
        }
        first.push_back(run["first_upload_ms"]);
        firstPeak.push_back(run["first_upload_peak_MiB"]);
        std::vector<double> ours, theirs;
        for (int i = 0; i < kPairs; ++i) {
            ours.push_back(run["upload_ms_" + std::to_string(i)]);
            theirs.push_back(run["reference_ms_" + std::to_string(i)]);
            peaks.push_back(run["upload_peak_MiB_" + std::to_string(i)]);
        }
        uploads.push_back(fresh_process::median(ours));
        references.push_back(fresh_process::median(theirs));
        budget.push_back(run["peak_budget_MiB"]);
        jpeg.push_back(run["jpeg_MiB"]);
    }
    setRange(state, "first_composite_jpeg_ms", firstReference);
    setRange(state, "first_composite_jpeg_peak_MiB", firstReferencePeak);
    setRange(state, "first_upload_ms", first);
    setRange(state, "upload_ms", uploads);
    setRange(state, "composite_jpeg_ms", references);
    setRange(state, "first_upload_peak_MiB", firstPeak);
    setRange(state, "upload_peak_MiB", peaks);
    setRange(state, "peak_budget_MiB", budget);
    setRange(state, "jpeg_MiB", jpeg);
    const double reference = fresh_process::median(references);
    state.counters["upload_to_composite_jpeg"] = reference > 0 ? fresh_process::median(uploads) / reference : -1;
    state.SetLabel("ratio: upload start / composite 2048 + JPEG encode (aim <= 1.25)");
}
// reference_first:1 times the composite and its encode first in the process, the upload after.
BENCHMARK(BM_UploadStart)->ArgName("reference_first")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (fresh_process::isChild(argc, argv))
        return fresh_process::childMain(argc, argv, uploadInFreshProcess);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench_photos::removeAll();
    benchmark::Shutdown();
    return 0;
}
