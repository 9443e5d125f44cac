#pragma once

// The demo account remembered with auto sign-in, as the login window finds
// it at the next start.

#include "AccountInfo.h"
#include "RememberedAccounts.h"

#include <gtest/gtest.h>

inline void rememberAutoLogin()
{
    AccountInfo account;
    account.AccountType = 8;
    account.Username = "demo";
    account.uuid = "10002";
    account.AccessToken = "tick-10002";
    account.isautologin = true;
    account.isdefaultaccount = true;
    ASSERT_TRUE(writeRememberedAccounts(rememberedAccountsPath(), {{8, account}}));
}
