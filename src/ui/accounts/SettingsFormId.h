#pragma once

// The page of the account settings window that opens first.
enum SettingsFormId {
    IdentityForm = 1,
    ServerSettingsForm = 2,
    KeyManagementForm = 3,
    AuthenticationForm = 4,
    OtherSettingsForm = 5,
};
