#include "res/mainframe_icon.h"

#include <QPixmap>

namespace wardlyn {

namespace {

// IDR_MAINFRAME: a shield with a check mark, 32 x 32 in a few of the 16
// standard colours.
const char* const kMainFrameXpm[] = {
    "32 32 5 1",
    ". c None",
    "b c #000080",
    "l c #0000FF",
    "d c #0000C0",
    "w c #FFFFFF",
    "................................",
    "................................",
    "................................",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbllllllllllddddddddddbb....",
    "....bbllllllllllddddddddddbb....",
    "....bbllllllllllddddddddddbb....",
    "....bbllllllllllddddddddddbb....",
    "....bblllllllllldddddwddddbb....",
    "....bbllllllllllddddwwddddbb....",
    "....bblllllllllldddwwwddddbb....",
    "....bbllllllllllddwwwdddddbb....",
    "....bblllwlllllldwwwddddddbb....",
    "....bblllwwlllllwwwdddddddbb....",
    "....bblllwwwlllwwwddddddddbb....",
    "....bbllllwwwlwwwdddddddddbb....",
    "....bblllllwwwwwddddddddddbb....",
    ".....bblllllwwwldddddddddbb.....",
    "......bblllllwllddddddddbb......",
    ".......bbllllllldddddddbb.......",
    "........bbllllllddddddbb........",
    ".........bbllllldddddbb.........",
    "..........bbllllddddbb..........",
    "...........bbllldddbb...........",
    "............bbllddbb............",
    ".............bbldbb.............",
    "..............bbbb..............",
    "...............bb...............",
    "................................",
    "................................",
    "................................",
};

}  // namespace

QIcon LoadMainFrameIcon() {
    return QIcon(QPixmap(kMainFrameXpm));
}

}  // namespace wardlyn
