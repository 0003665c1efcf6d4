// "Email image" from the tap to the mail composer shown, for the painted 24-megapixel session of
// ExportBenchSession.h: the "Preparing image" overlay, the full-resolution JPEG, the composer
// made with the JPEG attached and the default body, and its presentation (the page's view made
// and laid out). The reference, in the same process: the offscreen renderer's
// fullSizeJPEGImageData alone.
//
// Each iteration is a new process (FreshProcess.h). In it, kPairs pairs of the reference and the
// mail flow, alternating, each after a new stroke so that neither reuses the other's picture.
//
// Reported (milliseconds): mail_ms and reference_ms (medians of a process's pairs; _min and _max
// over the processes) and mail_to_reference, the ratio of the medians (aim: at most 1.2).
#include "EmailComposer.h"
#include "ExportBenchSession.h"
#include "MFMailComposeViewController.h"
#include "UIView.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using fresh_process::Clock;
using fresh_process::median;
using fresh_process::millisecondsSince;
using fresh_process::setRange;

constexpr int kPairs = 3;

bool mailInFreshProcess(const std::string& photoPath)
{
    auto editor = export_bench::openPaintedSession(photoPath, "tavric-mail-bench");
    if (!editor)
        return false;
    auto& controller = *editor->controller;
    auto& loop = platform::RunLoop::main();
    const auto& composer = controller.emailComposer();
    std::shared_ptr<platform::MFMailComposeViewController> shown;
    // The in-app page, as with an outgoing account configured; nothing is sent.
    composer->setMailComposerFactory([&shown] {
        shown = platform::MFMailComposeViewController::init();
        shown->setRoad(platform::MFMailComposeViewController::Road::Account);
        return shown;
    });
    std::vector<double> references, mails;
    bool ok = true;
    for (int i = 0; i < kPairs && ok; ++i) {
        export_bench::paintStroke(*controller.editSession(), 20.0 * (2 * i + 1));
        export_bench::settle();
        const double reference = export_bench::timeFullSizeJPEGImageData(controller);
        ok = reference >= 0;
        references.push_back(reference);

        export_bench::paintStroke(*controller.editSession(), 20.0 * (2 * i + 2));
        export_bench::settle();
        shown.reset();
        const auto start = Clock::now();
        // No menu: the flow goes on at once, as it does when the menu has closed.
        composer->emailActionBlock()(nullptr);
        if (shown)
            shown->view()->layoutIfNeeded();
        mails.push_back(millisecondsSince(start));
        ok = ok && shown && controller.presentedViewController() == shown && shown->message().attachments.size() == 1;
        if (shown)
            shown->cancel();
        loop.runFor(1.0);
    }
    fresh_process::report("reference_ms", ok ? median(references) : -1);
    fresh_process::report("mail_ms", ok ? median(mails) : -1);
    editor->tearDown();
    return ok;
}

void BM_MailExport(benchmark::State& state)
{
    const bench_photos::Photo* photo = export_bench::photo();
    if (!photo) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    std::vector<double> references, mails;
    for (auto _ : state) {
        const fresh_process::Run run = fresh_process::run({ "mail", photo->path });
        if (!run.ok || run["mail_ms"] < 0 || run["reference_ms"] < 0) {
            state.SkipWithError("the mail flow failed in its process");
            return;
        }
        references.push_back(run["reference_ms"]);
        mails.push_back(run["mail_ms"]);
    }
    setRange(state, "reference_ms", references);
    setRange(state, "mail_ms", mails);
    if (median(references) > 0)
        state.counters["mail_to_reference"] = median(mails) / median(references);
    state.SetLabel(photo->description);
}
BENCHMARK(BM_MailExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return fresh_process::benchmarkMain(
        argc, argv, "mail", [](const std::vector<std::string>& arguments) { return arguments.size() == 1 && mailInFreshProcess(arguments[0]); },
        bench_photos::removeAll);
}
