#!/usr/bin/env python3
"""A desktop's notification service (org.freedesktop.Notifications) for the desktop tests: it shows
nothing and writes one line per notification, "summary<TAB>body", to the file it is given. Given
--fail after the file, it answers every notification with an error instead, as a broken or
overloaded service does; given --choose KEY, it chooses the notification's action of that key as a
user's click on its button would, once it has answered."""
import asyncio
import sys

from dbus_next import DBusError
from dbus_next.aio import MessageBus
from dbus_next.service import ServiceInterface, method, signal


class Notifications(ServiceInterface):
    def __init__(self, record, fail, choose):
        super().__init__("org.freedesktop.Notifications")
        self.record = record
        self.fail = fail
        self.choose = choose
        self.last_id = 0

    @method()
    def Notify(self, app_name: "s", replaces_id: "u", app_icon: "s", summary: "s", body: "s",
               actions: "as", hints: "a{sv}", expire_timeout: "i") -> "u":
        if self.fail:
            raise DBusError("org.freedesktop.Notifications.Error.Failed", "the test's service refuses notifications")
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(f"{summary}\t{body}\n")
        self.last_id += 1
        if self.choose and self.choose in actions[0::2]:
            # After the answer, which the method's return sends.
            asyncio.get_running_loop().call_soon(self.ActionInvoked, self.last_id, self.choose)
        return self.last_id

    @signal()
    def ActionInvoked(self, id: "u", key: "s") -> "us":
        return [id, key]

    @method()
    def GetCapabilities(self) -> "as":
        return ["actions", "body", "body-markup"]

    @method()
    def GetServerInformation(self) -> "ssss":
        return ["test", "hostwarden", "1", "1.2"]

    @method()
    def CloseNotification(self, id: "u"):
        pass


async def main(record, options):
    bus = await MessageBus().connect()
    choose = options[options.index("--choose") + 1] if "--choose" in options else None
    bus.export("/org/freedesktop/Notifications", Notifications(record, "--fail" in options, choose))
    await bus.request_name("org.freedesktop.Notifications")
    await asyncio.get_running_loop().create_future()


asyncio.run(main(sys.argv[1], sys.argv[2:]))
