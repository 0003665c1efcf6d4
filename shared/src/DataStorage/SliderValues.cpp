#include "SliderValues.h"
