// A deep link given to a second launch reaches the first instance as the
// queued "request.deep_link.open", and the second ends. The link's login token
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

        EXPECT_TRUE(main.wait_for("request.deep_link.open")) << main.printed();
        main.terminate();
        EXPECT_EQ(main.wait_exit(), 0) << main.printed();
        EXPECT_EQ(main.printed().find("t0k"), std::string::npos) << main.printed();
    }

}
}
