// Must not compile: the form's logic is the toolkit's neither, nor the window's.
#include "app/Ersetzen.h"
