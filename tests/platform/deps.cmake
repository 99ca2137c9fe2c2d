# The media and the network modules are loaded here as the application loads them, so this
# executable does not link their code as well (one copy of each class in the process: the
# module's).
set(TEST_MEDIA_MODULE ON)
set(TEST_NETWORK_MODULE ON)
set(TEST_SUPPORT hub sip_peers)
