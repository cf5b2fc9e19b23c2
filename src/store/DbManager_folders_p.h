#pragma once

// Folder conditions of the message lists, shared by the folder, conversation
// and search lists. The account is bound as :profile_id, a standard folder's
// type as :type and a user folder's id as :custom_folder_id.

namespace StoreFolders {

inline constexpr char kStandardFolder[] = "profile_id = :profile_id AND type = :type AND custom_folder_id IS NULL AND "
                                          "is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0";
inline constexpr char kUserFolder[] = "profile_id = :profile_id AND custom_folder_id = :custom_folder_id AND "
                                      "is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0";
inline constexpr char kTrash[] = "profile_id = :profile_id AND is_deleted = 1 AND is_completely_removed = 0";
inline constexpr char kSpamList[] = "profile_id = :profile_id AND is_spam = 1 AND is_completely_removed = 0";
inline constexpr char kFavorite[] = "profile_id = :profile_id AND is_marked = 1 AND is_spam = 0 AND is_deleted = 0 "
                                    "AND is_completely_removed = 0";
inline constexpr char kImportant[] = "profile_id = :profile_id AND importance = 2 AND type = 0 AND is_spam = 0 AND "
                                     "is_deleted = 0 AND is_completely_removed = 0";

inline constexpr char kCount[] = "SELECT count(id) as emails_count FROM email WHERE ";

} // namespace StoreFolders
