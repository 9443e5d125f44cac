#pragma once

#include <string>

class QJsonObject;

// One platform account as the program keeps it: a plain value that is copied
// into and out of the login window, the sign-in state, the remembered-accounts
// file and the main window, never shared.
class AccountInfo {
public:
    AccountInfo();

    // True when nothing that identifies or signs in an account is set. The
    // account type, the head picture and the guest flag don't count.
    bool isEmpty() const;

    // Forgets the account; the head picture and the guest flag stay.
    void clear();

    // The JSON object of the remembered-accounts file and of the outside
    // login payload. The guest flag is not part of it.
    void fromJson(const QJsonObject& json);
    void toJson(QJsonObject& json) const;

    std::string getUsername() const { return Username; }
    std::string getPassword() const { return Password; }
    std::string getUuid() const { return uuid; }
    std::string getAccessToken() const { return AccessToken; }
    std::string getNickname() const { return Nickname; }

    // A value of login.proto's LoginType; 12 marks a record without a type.
    int AccountType;
    std::string Username;
    std::string Password;
    std::string deviceid;
    bool isautologin;
    bool isrememberpwd;
    bool isGuest;
    std::string uuid;
    std::string Nickname;
    std::string token;
    std::string AccessToken;
    bool isdefaultaccount;
    std::string HeadPic;
};
