// The STOMP sessions the server holds and what each subscribed to, from the frames themselves
// (Spring keeps no registry of sessions without a user).
package vds;

import org.springframework.messaging.simp.stomp.StompCommand;
import org.springframework.messaging.simp.stomp.StompHeaderAccessor;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;

final class Sessions {

	private static final Map<String, Map<String, String>> SUBSCRIPTIONS = new TreeMap<>();

	private Sessions() {
	}

	static synchronized void frame(StompHeaderAccessor stomp) {
		String session = stomp.getSessionId();
		if (session == null) {
			return;
		}
		StompCommand command = stomp.getCommand();
		if (command == StompCommand.CONNECT || command == StompCommand.STOMP) {
			SUBSCRIPTIONS.computeIfAbsent(session, s -> new TreeMap<>());
		}
		else if (command == StompCommand.SUBSCRIBE) {
			SUBSCRIPTIONS.computeIfAbsent(session, s -> new TreeMap<>())
					.put(stomp.getSubscriptionId(), stomp.getDestination());
		}
		else if (command == StompCommand.UNSUBSCRIBE) {
			Map<String, String> subs = SUBSCRIPTIONS.get(session);
			if (subs != null) {
				subs.remove(stomp.getSubscriptionId());
			}
		}
	}

	static synchronized void closed(String session) {
		SUBSCRIPTIONS.remove(session);
	}

	// Each session with the destinations it subscribes to.
	static synchronized List<Map<String, Object>> list() {
		List<Map<String, Object>> all = new ArrayList<>();
		for (Map.Entry<String, Map<String, String>> e : SUBSCRIPTIONS.entrySet()) {
			all.add(Events.event("session", "session", e.getKey(),
					"subscriptions", new ArrayList<>(e.getValue().values())));
		}
		return all;
	}

	// Every destination some session subscribes to, once.
	static synchronized List<String> destinations() {
		TreeSet<String> all = new TreeSet<>();
		for (Map<String, String> subs : SUBSCRIPTIONS.values()) {
			all.addAll(subs.values());
		}
		return new ArrayList<>(all);
	}
}
