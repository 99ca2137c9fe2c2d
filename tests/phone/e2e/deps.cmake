# The phone screens over the real SIP agent against real peers on 127.0.0.1.
set(TEST_EXTRA_DEPS phone sip)
set(TEST_TIMEOUT 400)
# The real SIP peers of these tests run one test file at a time.
set(TEST_RESOURCE_LOCK sip_peers)
set(TEST_SUPPORT sip sip_peers)
