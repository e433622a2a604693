#pragma once

// Transcripts for the benchmarks of the chat screen and the window: answered prompts whose
// replies carry receipts.

#include "Workspace/MacChatTurn.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace corvane::bench {

/// A paragraph-and-list reply of about `size` characters.
inline QString replyText(qsizetype size) {
  const QString paragraph = QStringLiteral(
      "The router tries each candidate in order and **stops at the first answer**; a *retryable* error moves on to "
      "the next one, and the `trace` keeps every attempt.\n\n- one point\n- another point with **bold**\n\n");
  QString text;
  while (text.size() < size) text += paragraph;
  text.truncate(size);
  return text;
}

/// `exchanges` prompts with their answered replies, each with a receipt.
inline QList<MacChatTurn> transcript(int exchanges) {
  QList<MacChatTurn> turns;
  MacReceiptDisplay receipt;
  receipt.poolSource = PoolSource::freeCloud;
  receipt.latencyMS = 842;
  receipt.isFree = true;
  for (int i = 0; i < exchanges; ++i) {
    MacChatTurn user;
    user.id = QUuid::createUuid();
    user.isUser = true;
    user.text = QStringLiteral("Question number %1 about the ledger and its receipts?").arg(i);
    MacChatTurn reply;
    reply.id = QUuid::createUuid();
    reply.text = replyText(400);
    receipt.id = QStringLiteral("rcpt_%1").arg(i);
    reply.receipt = receipt;
    reply.receiptID = receipt.id;
    turns << user << reply;
  }
  return turns;
}

} // namespace corvane::bench
