# The sign-in and sign-out steps of the layers above sign-in, installed as start-up does.
set(TEST_EXTRA_DEPS app_account)
set(TEST_SUPPORT hub)
