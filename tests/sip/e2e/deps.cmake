# The engine over the real SIP agent against real peers on 127.0.0.1.
set(TEST_EXTRA_DEPS sip)
# A silent UDP port fails only after the stack's own 32 s; a whole file may take a few minutes.
set(TEST_TIMEOUT 400)

# The real SIP peers of these tests run one test file at a time.
set(TEST_RESOURCE_LOCK sip_peers)
set(TEST_SUPPORT sip_peers)
