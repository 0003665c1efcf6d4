/*
 * Names the rendering engine's classes and structs without defining them, so a header that only
 * holds pointers, references or shared_ptrs to them need not include their headers; code that uses
 * their members still includes the defining header.
 */
#pragma once

#include "GLKitForward.h"

// Forward declarations of the rendering engine's classes, so headers include little.
class BrushStrokeRenderer;
class Compositor;
class CompositorSettings;
class ConstantColorScreenAlignedQuad;
class DisplayLinkAnimationController;
class DisplayLinkAnimator;
class ImageManipLUT;
class ImageTexture;
class MaskSnapshot;
class OffscreenRenderBuffer;
class OpenGLTexture;
class PrecomputedCompositor;
class RLEData;
class RealtimeCompositor;
class ResizableScreenAlignedQuad;
class ScreenAlignedQuad;
class SingleChannelTexture;
class StoredTexture;
class TextureFileSet;
class TextureSetWriter;
class ViewTransform;
struct BrushSegmentRecord;
struct QMPoint;
struct QMRect;
struct QMSize;
