// A deep link given to a second launch reaches the first instance as the
// queued "request.deep_link.open", whose handler gives it to the deep link
// actor, and the second ends. The link's login token
// never reaches the first instance's log, whose files feedback uploads.

#include "../main/fixture.hpp"

namespace zevrat::testing {
namespace {

    TEST(DeepLinkProcess, ASecondLaunchHandsItsLinkToTheFirst)
    {
        test_support::TempHome home;
        auto env = with_display(home.environment({}));
        Child main({ "main" }, env);
        ASSERT_TRUE(main.wait_for(listening)) << main.printed();

        auto second = test_support::run_child(test_support::zevrat_binary(), { "zevrat://account/authorize/t0k" }, env);
        EXPECT_EQ(second.status, 0) << second.out << second.err;

        // The first hands the link to its deep link actor, which turns the
        // account link into the authorization request: the account actor's
        // first record.
        auto authorized = [&] { return main.printed().find("Authorizing with token") != std::string::npos; };
        for (int i = 0; i < 3000 && !authorized(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(authorized()) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        EXPECT_EQ(main.printed().find("t0k"), std::string::npos) << main.printed();
    }

}
}
