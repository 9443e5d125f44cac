/*
 * Looks up accounts and bans in the scenario and keeps the few values that change while the
 * simulator runs. The scenario is const after construction, so the lookups read it without a lock
 * and may return pointers into it, which live as long as the state. Variants, the heartbeat switch
 * and the shutdown flag are read and written under one mutex. A shutdown wakes whoever waits in a
 * delay.
 */
#include "SimState.h"

namespace castrel_sim {

SimState::SimState(Scenario scenario, std::string rtmpBase)
    : scenario_(std::move(scenario))
    , rtmpBase_(std::move(rtmpBase))
{
}

const Account* SimState::findAccount(int type, const std::string& username) const
{
    for (const Account& account : scenario_.accounts()) {
        if (account.type() == type && account.username() == username)
            return &account;
    }
    return nullptr;
}

const Account* SimState::findByToken(const std::string& uuid, const std::string& accessToken) const
{
    const Account* account = findByUuid(uuid);
    // An empty token never matches, even for an account that has none in the scenario.
    if (!account || accessToken.empty() || account->access_token() != accessToken)
        return nullptr;
    return account;
}

const Account* SimState::findByUuid(const std::string& uuid) const
{
    for (const Account& account : scenario_.accounts()) {
        if (!uuid.empty() && account.uuid() == uuid)
            return &account;
    }
    return nullptr;
}

bool SimState::roomBanned(int roomId) const
{
    for (int banned : scenario_.banned_rooms()) {
        if (banned == roomId)
            return true;
    }
    return false;
}

std::optional<Variant> SimState::variant(const std::string& call)
{
    std::lock_guard lock(mutex_);
    const auto found = variants_.find(call);
    if (found == variants_.end())
        return std::nullopt;
    return found->second;
}

void SimState::setVariant(const Variant& variant)
{
    std::lock_guard lock(mutex_);
    variants_[variant.call()] = variant;
}

bool SimState::selectVariant(const std::string& call, const std::string& name)
{
    std::lock_guard lock(mutex_);
    if (name.empty() || name == "default") {
        variants_.erase(call);
        return true;
    }
    for (const Variant& variant : scenario_.variants()) {
        if (variant.call() == call && variant.name() == name) {
            variants_[call] = variant;
            return true;
        }
    }
    return false;
}

bool SimState::answerHeartbeats()
{
    std::lock_guard lock(mutex_);
    return answerHeartbeats_;
}

void SimState::setAnswerHeartbeats(bool answer)
{
    std::lock_guard lock(mutex_);
    answerHeartbeats_ = answer;
}

void SimState::delay(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so other threads can go on, and after shutDown it returns at
    // once.
    shutdownSignal_.wait_for(lock, time, [this] { return shuttingDown_; });
}

void SimState::shutDown()
{
    {
        // Set under the lock: otherwise a waiter that has just seen false could miss the
        // notification and sleep its full time.
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
    }
    shutdownSignal_.notify_all();
}

} // namespace castrel_sim
