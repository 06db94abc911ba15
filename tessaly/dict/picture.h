// What the dictionary itself knows of an xBase PICTURE: whether it is a
// combo box, and whether its function group is well formed. The meaning of
// templates and functions during entry belongs to field entry.
#ifndef TESSALY_DICT_PICTURE_H_
#define TESSALY_DICT_PICTURE_H_

#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::dict {

// True when the picture, without leading and trailing blanks, is COMBOBOX,
// or begins with "@" and what follows the first blank after the function
// group, stripped of blanks, is COMBOBOX; letter case is ignored. So
// "@K COMBOBOX" and "combobox" are combo boxes and "@COMBOBOX" is not.
bool ComboBox(std::string_view picture);

// Checks the function group of a picture that begins with "@": the text up
// to the first blank, in upper case, may hold only the functions
// ! R Z B K D E C X ( ) and S followed by a viewport width of 1..65535.
// A picture without "@", and "@9" exactly, are not checked. Fails with
// "picture %q: invalid S viewport" or "picture %q: unknown function %q"
// (the character as a quoted rune, such as 'Q').
Status CheckPicture(std::string_view picture);

}  // namespace tessaly::dict

#endif  // TESSALY_DICT_PICTURE_H_
