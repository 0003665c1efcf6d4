#pragma once

// Forward declarations of the storage subsystem's image codecs and helpers, so headers include little.
class AsyncWriteTasks;
class ImageDecompressor;
class JPEGCompressor;
class JPEGDecompressor;
class UIImageRotation;
