// The developer dialogs: the driver's diagnostic after a failure, and the two
// usage checks. All show the error caption with a system-modal error icon.
#pragma once

namespace mrx {

// Shows the first diagnostic message of the recorded failing handle
// (statement, else connection, else environment); empty when there is none.
void showErrorDialog();

// "No bind before SqlFetch" and "no parameter bind before SqlExecute".
void showFetchCheckDialog();
void showExecuteCheckDialog();

// The duplicate-address warning of the statement registry.
void showDuplicateAddressWarning();

} // namespace mrx
