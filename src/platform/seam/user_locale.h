#pragma once

// The user's default locale name, as GetUserDefaultLocaleName gives it ("en-US", "de-DE").

#include <cstdint>

namespace tavrel::platform {

// LOCALE_NAME_MAX_LENGTH: the longest name with its NUL.
inline constexpr int kLOCALE_NAME_MAX_LENGTH = 85;

class UserLocaleApi {
public:
    virtual ~UserLocaleApi() = default;
    // Units written with the NUL; 0 on failure (a buffer too short among them).
    virtual int getUserDefaultLocaleName(char16_t* buffer, int size) = 0;
};

UserLocaleApi& userLocaleApi();
void setUserLocaleApiForTest(UserLocaleApi* api);
UserLocaleApi& systemUserLocaleApi();

}  // namespace tavrel::platform
