// Every user-visible text of the library, as Shift_JIS (code page 932) bytes.
#pragma once

namespace mrx::texts {

extern const char kErrorCaption[];
extern const char kWarningCaption[];
extern const char kDuplicateAddressWarning[];
extern const char kFetchCheckText[];
extern const char kExecuteCheckText[];
extern const char kCircleMark[];
extern const char kStarMark[];

} // namespace mrx::texts
