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

// The first 22 columns and need_encrypted, for the unpaged lists.
inline constexpr char kUnpagedSelect[]
    = "SELECT id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, sending_date, "
      "received_date, type, importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, "
      "is_locked, is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, id in (SELECT "
      "email_id FROM public_key) as need_encrypted FROM email WHERE ";

// The order a table scan gives, which the store's indexes would otherwise change.
inline constexpr char kUnpagedOrder[] = " ORDER BY id";

inline constexpr char kCount[] = "SELECT count(id) as emails_count FROM email WHERE ";

} // namespace StoreFolders
