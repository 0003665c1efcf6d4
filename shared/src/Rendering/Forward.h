/*
 * Forward declarations of the rendering classes, plus the QMPoint, QMRect and QMSize structs. A
 * header can then name these types in pointers, references and shared_ptr members without
 * including their definitions.
 */
#pragma once

// Forward declarations of the rendering engine's classes, so headers include little.
class ConstantColorScreenAlignedQuad;
class DisplayLinkAnimationController;
class DisplayLinkAnimator;
class ImageManipLUT;
class ImageTexture;
class MaskSnapshot;
class OffscreenRenderBuffer;
class OpenGLFragmentProgram;
class OpenGLProgram;
class OpenGLTexture;
class OpenGLUtils;
class OpenGLVertexProgram;
class RLEData;
class ResizableScreenAlignedQuad;
class ScreenAlignedQuad;
class ShaderProgramPipeline;
class ShaderUniform;
class SingleChannelTexture;
class VertexArray;
class VertexAttribute;
class ViewTransform;
struct QMPoint;
struct QMRect;
struct QMSize;
