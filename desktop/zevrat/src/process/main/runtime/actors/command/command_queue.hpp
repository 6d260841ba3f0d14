#pragma once

// The command queue: every command of the main process reaches the command
// actor through it. Actors that change the store hold a sender; the command
// actor holds the one receiver.

#include <zevrat/rt/queue.hpp>
#include <zevrat/store/command.hpp>

#include <cstddef>

namespace zevrat::process::main::runtime::actors::command {

using store::commands::GenericCommand;
using CommandSender = rt::Sender<GenericCommand>;
using CommandReceiver = rt::Receiver<GenericCommand>;

inline constexpr std::size_t command_queue_capacity = 10000;

}
