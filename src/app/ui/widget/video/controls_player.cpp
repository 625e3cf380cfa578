// The interface's signals are generated from its header.
#include "ui/widget/video/controls_player.h"
