# The avatar button test signs a user in.
set(TEST_EXTRA_DEPS auth)
set(TEST_SUPPORT hub)
