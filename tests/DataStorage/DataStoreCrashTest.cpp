// The session store killed a few hundred times at random moments (DataStoreCrashRounds.h), with
// sessions whose files each name their edit: a texture set, a mask file written atomically, a
// settings file written in place and the property list.
#include "DataStoreCrashRounds.h"

#include "TestSupport.h"
#include "TextureSetWriter.h"

#include <gtest/gtest.h>

using namespace tavric::test;

namespace {

// Writes edit number `edit` into every file, so that `CrashEdits::editIn` can tell any folder of
// the store apart from the other edits byte for byte.
void writeEdit(const std::string& folder, uint8_t edit)
{
    platform::NSFileManager::defaultManager().createDirectoryAtPath(folder, true);
    constexpr uint64_t side = 4;
    // Each 4×4 RGBA pixel starts opaque white; only its first channel takes the edit number, so
    // edit 1 gives pixels 1,255,255,255.
    std::vector<uint8_t> pixels(side * side * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = edit;
    const StoredTexture::Fields fields { side, side, true, QMSize { side, side } };
    const std::string texture = folder + "/bottomTexture";
    ASSERT_TRUE(TextureSetWriter::writePicture(texture, fields, pixels, false, true, TextureSetWriter::beginSave(texture), nullptr));
    // The text is edit + 1 copies of one letter, for example "ccc" for edit 2, so the files differ
    // between edits in both length and bytes.
    const std::string text(size_t(edit) + 1, char('a' + edit));
    ASSERT_TRUE(platform::NSFileManager::defaultManager().writeDataAtomically(bytesOf(text), folder + "/alphaTexture"));
    writeTextFile(folder + "/imageManipSettings", text);
    auto session = TavricSavedSession::initWithSaveDir(folder);
    session->setCreationDate(platform::Date { double(edit) });
    session->setAppVersion(text);
}

} // namespace

TEST(DataStoreCrash, AKilledStoreLeavesTheCurrentSessionWholeAsBeforeOrAfterAndRemovesItsLeftovers)
{
    TemporaryFolder folder;
    const std::string documents = (folder.path() / "Documents").string();
    CrashEdits edits;
    for (uint8_t edit = 0; edit < 3; ++edit) {
        const std::string editFolder = (folder.path() / "edits" / std::to_string(edit)).string();
        writeEdit(editFolder, edit);
        edits.add(editFolder);
    }
    // Seeds the current folder with edit 0, as `runCrashRounds` requires; the staging folder is
    // removed first so the copy does not meet an existing folder.
    ASSERT_TRUE(openCrashStore(documents)->writeCurrentSession([&](SavedSession& staging) {
        return platform::NSFileManager::defaultManager().removeItemAtPath(staging.saveDir())
            && platform::NSFileManager::defaultManager().copyItemAtPath_toPath(edits.folders[0], staging.saveDir());
    }));
    // 300 kills in a plain build, 60 under AddressSanitizer.
    EXPECT_EQ(runCrashRounds(documents, edits, crashRounds(300, 60)).failures, 0u);
}
