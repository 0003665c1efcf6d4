#pragma once

// Forward declarations of the imaging layer's codecs and helpers, so headers include little.
class AsyncWriteTasks;
class ImageDecompressor;
class JPEGCompressor;
class JPEGDecompressor;
class UIImageRotation;
