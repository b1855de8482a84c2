// The calls' topics of a node.
#include "tools/mqtt/call_topics.h"

#include "calls/call_json.h"

namespace velmarik::mqtt {

namespace {

// Turns the call model's notices into broker messages. Each notice ends in PublishCurrent, which
// asks the model for the line's call again and hands it to the link as retained state, JSON or an
// empty payload. An ended call also goes out once as a full record through Publish, which queues
// it while there is no session.
std::string Dump(const nlohmann::ordered_json& json) {
    // Bytes that are not valid UTF-8 become U+FFFD; the library's default handler would throw
    // instead.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string LineCallJson(const calls::LineCall& call) {
    const calls::CallRecord& record = call.record;
    return Dump(nlohmann::ordered_json{
        {"uniqueid", record.uniqueid},
        {"state", calls::CallStateName(call.eState)},
        {"ringing", call.eState == calls::CallState::Ringing},
        {"direction", record.direction},
        {"src", record.src},
        {"dst", record.dst},
        {"caller_name", record.caller_name},
        {"rings", record.rings},
        {"start", calls::FormatTime(record.start)},
        {"since", calls::FormatTime(call.nSince)},
        {"recordingfile", record.recordingfile},
    });
}

void CCallTopics::PublishCurrent(std::int32_t nLine) {
    // The model's state now, which a later notice may already have moved on: the last
    // publication is the line's state whichever notice it came with.
    const std::optional<calls::LineCall> current = m_model.CurrentCall(nLine);
    m_link.PublishState(m_topics.LineCall(nLine), current ? LineCallJson(*current) : "");
}

void CCallTopics::OnCallStarted(const calls::CallRecord& record) {
    PublishCurrent(record.line);
}

void CCallTopics::OnCallAnswered(const calls::CallRecord& record) {
    PublishCurrent(record.line);
}

void CCallTopics::OnCallUpdated(const calls::CallRecord& record, calls::CallState) {
    PublishCurrent(record.line);
}

void CCallTopics::OnCallEnded(const calls::CallRecord& record) {
    PublishCurrent(record.line);
    m_link.Publish({m_topics.Calls(), Dump(calls::CallRecordJson(record)), std::nullopt});
}

// PublishState drops what it gets without a session, so this goes over idle lines too: their empty
// payload removes a call that ended in between.
void CCallTopics::Republish() {
    for (std::int32_t nLine = 0; nLine < calls::CCallModel::LINE_COUNT; ++nLine) {
        PublishCurrent(nLine);
    }
}

}  // namespace velmarik::mqtt
