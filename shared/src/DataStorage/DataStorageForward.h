#pragma once

// Forward declarations of the edit session's and the store's classes, so headers include little.
class ImageManipSettings;
struct SliderValues;
