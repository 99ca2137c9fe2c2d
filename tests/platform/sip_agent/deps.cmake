# The agent's library (the folder's own name differs from it), and the datagram probe of the fuzz
# targets.
set(TEST_EXTRA_DEPS sip_agent fuzz)
# The end-to-end tests start real SIP peers; a whole file may take a minute on a slow machine.
set(TEST_TIMEOUT 400)

# The real SIP peers of these tests run one test file at a time.
set(TEST_RESOURCE_LOCK sip_peers)
set(TEST_SUPPORT sip_peers)
