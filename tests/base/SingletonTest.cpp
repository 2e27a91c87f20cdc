/*
 * Pins down the life cycle of a Singleton: creation by getInstance, a peek that creates nothing,
 * deletion, forgetting, and a retry after a constructor has thrown. The two counters are globals
 * that outlive the instances, so the tests that read them zero them first, and the tests delete
 * what they created.
 */
#include <gtest/gtest.h>

#include "base/Singleton.h"

namespace {

int g_constructed = 0;
int g_destroyed = 0;

struct Service : Singleton<Service> {
    Service()
    {
        ++g_constructed;
        seenDuringConstruction = Singleton<Service>::getInstance();
    }
    ~Service() override { ++g_destroyed; }
    // Starts as a non-null dummy, so the null expected later can only come from the getInstance
    // call inside the constructor.
    Service* seenDuringConstruction = reinterpret_cast<Service*>(1);
    int value = 0;
};

struct Failing : Singleton<Failing> {
    Failing()
    {
        if (fail)
            throw std::runtime_error("construction failed");
    }
    static inline bool fail = true;
};

}  // namespace

TEST(Singleton, CreatesOnceDeletesAndCreatesAnew)
{
    g_constructed = g_destroyed = 0;
    Service* first = Service::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seenDuringConstruction, nullptr);  // no second instance while constructing
    first->value = 5;
    EXPECT_EQ(Service::getInstance(), first);
    EXPECT_EQ(Service::peekInstance(), first);
    EXPECT_EQ(g_constructed, 1);

    Service::deleteInstance();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(Service::peekInstance(), nullptr);
    Service* second = Service::getInstance();
    EXPECT_EQ(second->value, 0);
    EXPECT_EQ(g_constructed, 2);
    Service::deleteInstance();
    Service::deleteInstance();  // nothing left to delete
    EXPECT_EQ(g_destroyed, 2);
}

TEST(Singleton, ClearForgetsWithoutDeleting)
{
    g_constructed = g_destroyed = 0;
    Service* selfDeleting = Service::getInstance();
    // Drops the stored pointer without destroying the object, so the test keeps it and has to
    // delete it itself below.
    Service::clearInstance();
    EXPECT_EQ(g_destroyed, 0);
    Service* next = Service::getInstance();
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(g_constructed, 2);
    delete selfDeleting;
    Service::deleteInstance();
}

TEST(Singleton, FailedConstructionLetsALaterUseTryAgain)
{
    Failing::fail = true;
    EXPECT_THROW(Failing::getInstance(), std::runtime_error);
    // The throw must leave nothing registered, or the retry would be handed an object that was
    // never built.
    EXPECT_EQ(Failing::peekInstance(), nullptr);
    Failing::fail = false;
    EXPECT_NE(Failing::getInstance(), nullptr);
    Failing::deleteInstance();
}
