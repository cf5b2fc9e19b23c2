#pragma once

// The kind of a page of the account settings window and of its tree node
// (also the pages' "widgetId" property).
enum class SettingsFormId {
    Identity = 1,
    ServerSettings = 2,
    ManageKeys = 3,
    Authentication = 4,
    OtherSettings = 5,
};
