/*
 * Puts the edit session together from a model, a renderer and a storage part, and passes most
 * calls straight to one of them. Its only work of its own is handing the first photo's texture
 * storage from the background warm-up to the renderer. A new session queues a first-turn check on
 * BackgroundWarmUp, plus a job that builds the shader programs once per process, makes the storage
 * and then hands it over. A load can claim the storage earlier through claimFirstPhotoStorage, and
 * FirstPhotoStorage's state, kept under its mutex, decides who gets it. The jobs hold the session
 * weakly, so they do not keep a released session alive.
 */
#include "TavricEditSession.h"

#include "BackgroundWarmUp.h"
#include "GLFence.h"
#include "ImageTexture.h"
#include "OpenGLUtils.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIScreen.h"

#include <condition_variable>
#include <mutex>
#include <utility>

using namespace platform;

// Shared between the session and its warm-up jobs. The state only moves forward: Wanted to Making
// to Made, or to NotWanted through a take. make() does nothing once the state has left Wanted.
struct TavricEditSession::FirstPhotoStorage {
    enum class State { Wanted, Making, Made, NotWanted };
    std::mutex mutex;
    std::condition_variable made;
    State state = State::Wanted;
    // Null until make() stores it, and null again once a take hands it out, so a second take
    // returns null.
    std::shared_ptr<ImageTexture> texture;
    // After the texture's making on the warm-up context; the main context waits for it.
    GLFence madeOnGPU;

    // Warm-up thread: makes the storage unless a load has claimed it first.
    void make()
    {
        {
            std::lock_guard lock(mutex);
            if (state != State::Wanted)
                return;
            // Claimed under the lock before the slow making, so a take that comes in meanwhile
            // sees Making. take() then waits for it, and takeIfMade() leaves it alone.
            state = State::Making;
        }
        // Made without the lock held, so takeIfMade() can answer at once instead of blocking
        // behind the making.
        auto madeTexture = EditSessionRenderer::makeFirstPhotoTextureStorage();
        // Inserted on this thread's context right after the making, so a later wait on it covers
        // the GL commands that made the texture.
        GLFence fence = GLFence::insertInCurrentContext();
        std::lock_guard lock(mutex);
        texture = std::move(madeTexture);
        madeOnGPU = std::move(fence);
        // Set under the same lock before notify_all, so a take() waiting in made.wait sees Made
        // when it wakes.
        state = State::Made;
        made.notify_all();
    }

    // Main thread: the storage if it has been made. Storage still being made is not waited for:
    // the maker runs below the main thread's priority, and the warm-up's finish collects it.
    std::shared_ptr<ImageTexture> takeIfMade()
    {
        std::lock_guard lock(mutex);
        // The state stays Making here, so make() still finishes and stores the texture for the
        // finish job's take().
        if (state == State::Making)
            return nullptr;
        // Example: claimed before the warm-up job has run, the state goes from Wanted to
        // NotWanted. The texture is still null and is returned as such, and make() later returns
        // at its first check.
        state = State::NotWanted;
        madeOnGPU.waitInCurrentContext();
        return std::exchange(texture, nullptr);
    }

    // Main thread: the storage if it is there or being made (waited for), nothing otherwise; it
    // is not made after this.
    std::shared_ptr<ImageTexture> take()
    {
        std::unique_lock lock(mutex);
        // From Wanted, Made or NotWanted this passes at once; only a make() in progress holds the
        // main thread here until notify_all.
        made.wait(lock, [&] { return state != State::Making; });
        state = State::NotWanted;
        // The main context's use of the texture follows its making on the GPU.
        madeOnGPU.waitInCurrentContext();
        return std::exchange(texture, nullptr);
    }
};

// Built model first, then renderer, then storage, each given references to the parts before it and
// to this session.
TavricEditSession::TavricEditSession(const std::shared_ptr<DataStore>& dataStore)
    : m_model(std::make_unique<EditSessionModel>(*this))
    , m_renderer(std::make_unique<EditSessionRenderer>(*m_model, *this))
    , m_storage(std::make_unique<EditSessionStorage>(*m_model, *m_renderer, *this, dataStore))
{
    // The lambda captures this; the renderer that keeps it is owned by this session through
    // m_renderer.
    m_renderer->setFirstPhotoStorageClaim([this] { claimFirstPhotoStorage(); });
}

std::shared_ptr<TavricEditSession> TavricEditSession::initWithDataStore(const std::shared_ptr<DataStore>& dataStore)
{
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    auto session = std::shared_ptr<TavricEditSession>(new TavricEditSession(dataStore));
    // Off the start-up's path: after the first frame, the programs are built and drawn in the
    // background (once a process: the driver's cache then serves every session), and this
    // session's own drawing finds them there in an idle turn that follows.
    // The first photo's texture storage is made there too, and handed over.
    static bool programsQueued = false;
    // True only for the process's first session: the first exchange finds false and leaves true
    // behind, and every later one finds true.
    const bool warmUpPrograms = !std::exchange(programsQueued, true);
    // One storage per session, held by the session until claimed and by each job through its own
    // copy, so it lasts as long as any holder.
    auto storage = std::make_shared<FirstPhotoStorage>();
    session->m_firstPhotoStorage = storage;
    std::weak_ptr<TavricEditSession> weakSession = session;
    // A photo shown by the first frame needs no storage made ahead: making it would only compete
    // with the user's first strokes for the processor and the memory.
    BackgroundWarmUp::shared().addFirstTurnJob([weakSession, storage] {
        // A session already drawable at the first turn takes the storage away. From Wanted, make()
        // will then not make it; a storage that is being made is waited for, and one already made
        // is dropped here.
        if (auto alive = weakSession.lock(); alive && alive->isReadyForDrawing())
            storage->take();
    });
    BackgroundWarmUp::shared().addJob(
        [warmUpPrograms, storage] {
            // The programs are built only for the process's first session; the storage is made for
            // every session.
            if (warmUpPrograms)
                EditSessionRenderer::warmUpShaderProgramsInCurrentContext();
            storage->make();
        },
        [weakSession, storage] {
            // Waits for a make() still running. It gets null when a load or the first-turn job
            // took the storage first, or when it was never made.
            auto texture = storage->take();
            if (auto alive = weakSession.lock()) {
                // The texture handed over may be null; the session's own program warm-up follows
                // either way.
                alive->m_renderer->adoptFirstPhotoTextureStorage(std::move(texture));
                alive->warmUpShaderPrograms();
            } else if (texture) {
                texture->adoptIntoCurrentContext(); // so that it is deleted here
            }
        });
    return session;
}

TavricEditSession::~TavricEditSession() = default;

void TavricEditSession::claimFirstPhotoStorage()
{
    // Does nothing once claimed or while GL calls are forbidden. The storage then stays with the
    // warm-up jobs, which still hand it over or drop it.
    if (!m_firstPhotoStorage || !OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    // Cleared before the take, so the claim happens at most once per session even if the renderer
    // calls back again.
    std::shared_ptr<FirstPhotoStorage> storage = std::exchange(m_firstPhotoStorage, nullptr);
    // takeIfMade() gives null while the storage is being made or was never made. A storage being
    // made then reaches the renderer through the warm-up's finish instead.
    m_renderer->adoptFirstPhotoTextureStorage(storage->takeIfMade());
}

// ---- Photos ----

void TavricEditSession::loadNewImage_withMetadata_onCompletion(const std::shared_ptr<Image>& image, Value metadata,
                                                               std::function<void()> completion)
{
    claimFirstPhotoStorage();
    m_renderer->loadNewImage_withMetadata(image, std::move(metadata));
    // The completion runs after the renderer's load on this same thread; a null one is skipped.
    if (completion)
        completion();
}

bool TavricEditSession::loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(
    const Data& data, int64_t orientation, const std::string& fileExtension, std::function<void()> completion)
{
    // The result is kept so that the completion can run before it is returned, whichever way the
    // load went.
    const bool loaded = m_renderer->loadNewImageFromData_withImageOrientation_appropriateFileExtension(data, orientation, fileExtension);
    if (completion)
        completion();
    return loaded;
}

bool TavricEditSession::loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension_onCompletion(
    const std::string& path, int64_t orientation, const std::string& fileExtension, std::function<void()> completion)
{
    const bool loaded = m_renderer->loadNewImageFromFileAtPath_withImageOrientation_appropriateFileExtension(path, orientation, fileExtension);
    if (completion)
        completion();
    return loaded;
}

// The reference is the one the renderer returns; the front keeps no copy.
const std::string& TavricEditSession::loadFailureReason() const { return m_renderer->loadFailureReason(); }

void TavricEditSession::clearSession() { m_renderer->clearSession(); }
void TavricEditSession::warmUpShaderPrograms() { m_renderer->warmUpShaderPrograms(); }
void TavricEditSession::warmUpBrushDabs() { m_renderer->warmUpBrushDabs(); }
void TavricEditSession::setTexturesFromImage(std::shared_ptr<Image> image) { m_renderer->setTexturesFromImage(std::move(image)); }
void TavricEditSession::setTexturesFromImage_ofPhotoSize(std::shared_ptr<Image> image, QMSize photoSize)
{
    m_renderer->setTexturesFromImage_ofPhotoSize(std::move(image), photoSize);
}
void TavricEditSession::loadTexturesFromDiskCachedImage() { m_renderer->loadTexturesFromDiskCachedImage(); }
void TavricEditSession::clearTextures() { m_renderer->clearTextures(); }

// ---- Display ----

void TavricEditSession::scheduleColorToGrayFade() { m_renderer->scheduleColorToGrayFade(); }
std::shared_ptr<Compositor> TavricEditSession::currentCompositor() const { return m_renderer->currentCompositor(); }
void TavricEditSession::applyBlockToCompositors(const std::function<void(Compositor&)>& block) const
{
    m_renderer->applyBlockToCompositors(block);
}
int32_t TavricEditSession::maxDisplayTextureSize() const { return m_renderer->maxDisplayTextureSize(); }
QMSize TavricEditSession::bottomTextureContentSize() const { return m_renderer->bottomTextureContentSize(); }
void TavricEditSession::setCurrentManipTask(int32_t task) { m_renderer->setCurrentManipTask(task); }

void TavricEditSession::drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform* transform, float, bool)
{
    m_renderer->drawWithViewTransform(transform);
}

void TavricEditSession::drawForLoupeWithViewTransform(const ViewTransform* transform)
{
    // The loupe draws through the same route, passing the main screen's scale and frame effects
    // off.
    drawWithViewTransform_viewScale_withFrameEffects(transform, float(UIScreen::mainScreen().scale()), false);
}

// ---- Adjustments ----

void TavricEditSession::setManipSettings(std::shared_ptr<ImageManipSettings> settings) { m_model->setManipSettings(std::move(settings)); }
void TavricEditSession::refreshManipSettings() { m_model->refreshManipSettings(); }
void TavricEditSession::sliderValuesDidChange() { m_renderer->sliderValuesDidChange(); }

// ---- Mask and brush ----

void TavricEditSession::invertMask() { m_renderer->invertMask(); }
float TavricEditSession::brushOpacity() const { return m_model->brushOpacity(); }
float TavricEditSession::brushRadius() const { return m_model->brushRadius(); }

CGAffineTransform TavricEditSession::screenToBlendMaskTransformForViewTransform(const CGAffineTransform& viewTransform) const
{
    return m_renderer->screenToBlendMaskTransformForViewTransform(viewTransform);
}

CGRect TavricEditSession::addBrushStrokeSegmentFrom_To_withViewTransform(CGPoint from, CGPoint to, const CGAffineTransform& viewTransform)
{
    return m_renderer->addBrushStrokeSegmentFrom_To_withViewTransform(from, to, viewTransform);
}

CGRect TavricEditSession::setupDrawingPredictedBrushAtPosition_withViewTransform(CGPoint position, const CGAffineTransform& viewTransform)
{
    return m_renderer->setupDrawingPredictedBrushAtPosition_withViewTransform(position, viewTransform);
}

void TavricEditSession::finishBrushStroke() { m_renderer->finishBrushStroke(); }
bool TavricEditSession::blendMaskHasNonOpaquePixels() { return m_renderer->blendMaskHasNonOpaquePixels(); }

// ---- Undo ----

void TavricEditSession::addUndoableAction(UndoStep step) { m_renderer->addUndoableAction(std::move(step)); }
void TavricEditSession::takeMaskSnapshot() { m_renderer->takeMaskSnapshot(); }
void TavricEditSession::replayRecordedUndoableStepsFromStep(int32_t step) { m_renderer->replayRecordedUndoableStepsFromStep(step); }
bool TavricEditSession::undoWithError(Error* error) { return m_renderer->undoWithError(error); }

void TavricEditSession::undo()
{
    // The canvas's undo has no way to hear of a failure; the log keeps it.
    Error error;
    if (!undoWithError(&error))
        SystemLog::error("storage", "The mask could not be rebuilt for undo: ", error.description);
}

// ---- Output ----

std::shared_ptr<Image> TavricEditSession::compositeImageToFit_forceUpscalingToMax(QMSize maxSize, bool forceUpscaling)
{
    // The output routes go to EditSessionStorage, which reads the model and the renderer it was
    // given at construction.
    return m_storage->compositeImageToFit_forceUpscalingToMax(maxSize, forceUpscaling);
}
std::shared_ptr<Image> TavricEditSession::imageUsingOpenGLCompositingWithSize(double width, double height)
{
    return m_storage->imageUsingOpenGLCompositingWithSize(width, height);
}
std::optional<std::string> TavricEditSession::imageFileUsingTiledOpenGLCompositing() { return m_storage->imageFileUsingTiledOpenGLCompositing(); }
uint64_t TavricEditSession::exportsFromDamagedOriginal() const { return m_storage->exportsFromDamagedOriginal(); }
int32_t TavricEditSession::offscreenCompositingLimitForMemory_renderbufferSize(uint64_t memoryReport, int32_t renderbufferSize)
{
    // Static: no session is needed, only the numbers given.
    return EditSessionStorage::offscreenCompositingLimitForMemory_renderbufferSize(memoryReport, renderbufferSize);
}

// ---- CompositedImageSource ----

bool TavricEditSession::willReturnDataForOutputSize(QMSize size) { return m_storage->willReturnDataForOutputSize(size); }
std::optional<Data> TavricEditSession::compositeImageDataForSize(QMSize size) { return m_storage->compositeImageDataForSize(size); }
std::shared_ptr<Image> TavricEditSession::compositeImageWithMaximumSize(QMSize size) { return m_storage->compositeImageWithMaximumSize(size); }
std::optional<Data> TavricEditSession::compositeJPEGDataWithMaximumSize(QMSize size, float quality)
{
    return m_storage->compositeJPEGDataWithMaximumSize(size, quality);
}
std::optional<std::string> TavricEditSession::compositeImageURLForSize(QMSize size) { return m_storage->compositeImageURLForSize(size); }
std::shared_ptr<Image> TavricEditSession::compositeImageUpscaledToFitSize(QMSize size) { return m_storage->compositeImageUpscaledToFitSize(size); }
std::shared_ptr<Image> TavricEditSession::centredCroppedThumbnailWithSize(QMSize size) { return m_storage->centredCroppedThumbnailWithSize(size); }

std::shared_ptr<Image> TavricEditSession::imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(
    const CGAffineTransform& viewTransform, CGRect viewPort, bool)
{
    return m_storage->imageUsingOpenGLCompositingWithViewTransform_viewPort(viewTransform, viewPort);
}

int32_t TavricEditSession::maxSizeForOffscreenOpenGLCompositing() { return m_storage->maxSizeForOffscreenOpenGLCompositing(); }
QMSize TavricEditSession::fullResolutionOutputSize() { return m_storage->fullResolutionOutputSize(); }
void TavricEditSession::setConserveMemoryMode(bool conserve) { m_renderer->setConserveMemoryMode(conserve); }
Value TavricEditSession::originalImageMetadata() { return m_model->originalImageMetadata(); }

// ---- DataStoreIO ----

bool TavricEditSession::saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting)
{
    // The result is the storage part's own, passed back unchanged.
    return m_storage->saveSessionToDataStoreAllowingAsyncWriting(allowAsyncWriting);
}

bool TavricEditSession::saveSessionToDataStoreAllowingAsyncWriting(bool allowAsyncWriting, Error* failure)
{
    return m_storage->saveSessionToDataStoreAllowingAsyncWriting(allowAsyncWriting, failure);
}

bool TavricEditSession::restorePreviousSavedSessionFromDataStoreWithError(Error* error)
{
    return m_storage->restorePreviousSavedSessionFromDataStoreWithError(error);
}

std::shared_ptr<SavedSessionReadAhead> TavricEditSession::startReadingSavedSession(TavricSavedSession& saved)
{
    // Static, so a read can be started without a session.
    return EditSessionStorage::startReadingSavedSession(saved);
}

bool TavricEditSession::restorePreviousSavedSessionFromDataStoreWithError(Error* error, std::shared_ptr<SavedSessionReadAhead> readAhead)
{
    // The read-ahead is moved on, so this call keeps no reference to it.
    return m_storage->restorePreviousSavedSessionFromDataStoreWithError(error, std::move(readAhead));
}

bool TavricEditSession::saveSessionToSavedSession_allowingAsyncWriting_error(TavricSavedSession& folder, bool allowAsyncWriting,
                                                                            Error* error)
{
    return m_storage->saveSessionToSavedSession_allowingAsyncWriting_error(folder, allowAsyncWriting, error);
}

bool TavricEditSession::restoreFromSavedSession_error(TavricSavedSession& folder, Error* error)
{
    return m_storage->restoreFromSavedSession_error(folder, error);
}

void TavricEditSession::updateSession1BrushstrokesToSession2(std::vector<UndoStep>& stack, QMSize colorContentSize,
                                                             uint64_t colorPixelsHigh, QMSize maskContentSize, uint64_t maskPixelsHigh)
{
    // Static: the given stack is rewritten in place through its reference.
    EditSessionStorage::updateSession1BrushstrokesToSession2(stack, colorContentSize, colorPixelsHigh, maskContentSize, maskPixelsHigh);
}
