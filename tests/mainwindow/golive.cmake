# Going live and the room's chat session, against castrel-sim: the workflow
# and the chat session without a stream, and whole broadcasts to the local
# RTMP server (these encode in software, hence two cores each).
quorvel_add_test(golive_tests
    SOURCES gui_test_main.cpp GoLiveTest.cpp ChatSessionTest.cpp WindowChoicesTest.cpp
    LIBS quorvel_core quorvel_gui_test_support quorvel_test_castrel_sim
    LABELS golive
    TIMEOUT 120)
quorvel_add_test(golive_stream_tests
    SOURCES gui_test_main.cpp GoLiveStreamTest.cpp StreamProfileTest.cpp
    LIBS quorvel_core quorvel_gui_test_support quorvel_test_castrel_sim quorvel_test_media
    LABELS golive
    PROCESSORS 2
    TIMEOUT 180)
# Every event of a broadcast in every state of it, streaming to the local
# RTMP server: one case per state.
quorvel_add_test(broadcast_table_tests
    SOURCES gui_test_main.cpp BroadcastTableTest.cpp
    LIBS quorvel_core quorvel_gui_test_support quorvel_test_castrel_sim quorvel_test_media
    LABELS golive
    PROCESSORS 2
    TIMEOUT 900)
