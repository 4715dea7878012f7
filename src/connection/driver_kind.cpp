// Driver classification: the exact names the library treats specially.
#include "connection/driver_kind.h"

#include <cstring>

namespace mrx {

namespace {

constexpr std::size_t kMaxDriverName = 127;

struct NamedKind {
    const char *name;
    DriverKind kind;
};

constexpr NamedKind kKnownDrivers[] = {
    {"Oracle73", KIND_ORACLE},
    {"Oracle in OraHome90", KIND_ORACLE},
    {"SQL Server", KIND_SQLSERVER},
    {"Microsoft ODBC for Oracle", KIND_MSORACLE},
};

} // namespace

DriverKind classifyDriver(const char *connectString) {
    if (connectString == nullptr) return KIND_ORACLE;
    // The six bytes may stand anywhere, also inside a longer word.
    const char *keyword = std::strstr(connectString, "DRIVER");
    if (keyword == nullptr) return KIND_ORACLE;
    const char *equals = std::strchr(keyword, '=');
    if (equals == nullptr) return KIND_ORACLE;
    const char *name = equals + 1;
    std::size_t length = std::strcspn(name, ";");
    if (length > kMaxDriverName) return KIND_ORACLE;
    for (const NamedKind &known : kKnownDrivers) {
        if (std::strlen(known.name) == length && std::memcmp(known.name, name, length) == 0)
            return known.kind;
    }
    return KIND_ORACLE;
}

} // namespace mrx
