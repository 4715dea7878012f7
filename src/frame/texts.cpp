// The Shift_JIS texts, byte for byte. Each comment gives the UTF-8 reading.
// A hex escape that would run into a following hex digit is written as an
// escape too, so that every literal ends where it seems to.
#include "frame/texts.h"

namespace mrx::texts {

// "MRXODBC ｴﾗｰﾊﾝﾄﾞﾗｰ" (half-width katakana: error handler)
const char kErrorCaption[] = "MRXODBC \xb4\xd7\xb0\xca\xdd\xc4\xde\xd7\xb0";

// "MRXODBC 警告" (warning)
const char kWarningCaption[] = "MRXODBC \x8cx\x8d\x90";

// "既に同じｱﾄﾞﾚｽにｶｰｿﾙがｱﾛｹｰﾄされています。"
const char kDuplicateAddressWarning[] =
    "\x8a\xf9\x82\xc9\x93\xaf\x82\xb6\xb1\xc4\xde\xda\xbd\x82\xc9\xb6\xb0\xbf\xd9\x82\xaa"
    "\xb1\xdb\xb9\xb0\xc4\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x42";

// "SqlFetchの前にﾊﾞｲﾝﾄﾞが呼ばれていません。"
const char kFetchCheckText[] =
    "SqlFetch\x82\xcc\x91O\x82\xc9\xca\xde\xb2\xdd\xc4\xde\x82\xaa\x8c\xc4\x82\xce\x82\xea"
    "\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42";

// "SqlExecuteの前にﾊﾟﾗﾒｰﾀﾊﾞｲﾝﾄﾞが呼ばれていません。"
const char kExecuteCheckText[] =
    "SqlExecute\x82\xcc\x91O\x82\xc9\xca\xdf\xd7\xd2\xb0\xc0\xca\xde\xb2\xdd\xc4\xde\x82\xaa"
    "\x8c\xc4\x82\xce\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42";

// "●", the mark of the allocation line
const char kCircleMark[] = "\x81\x9c";

// "★", the mark of the release line
const char kStarMark[] = "\x81\x9a";

} // namespace mrx::texts
