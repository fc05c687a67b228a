// A queue server's STOMP side for the agent's tests: Spring's WebSocket message broker (Java
// configuration, no Spring Boot) in an embedded Tomcat or Jetty on 127.0.0.1, driven by JSON
// command lines on stdin and reporting JSON event lines on stdout.
//
//   --port N              plain ws:// port (0, the default: any free port)
//   --address A           the address every connector listens on (127.0.0.1 by default)
//   --container tomcat|jetty   Tomcat 9 (the default) or Jetty 9.4 (no --tls); tools/spring-server
//                         gives each its class path
//   --tls NAME:CERT:KEY   one more connector on a free port, wss:// with that PEM certificate
//   --send-buffer-limit N, --send-time-limit MS   Spring's per-session send limits (its defaults otherwise)
//
// Output: {"event":"listening","name":"plain"|NAME,"port":N} per connector, then {"event":"ready"};
// every event carries "t", the server's clock in milliseconds since the epoch;
// afterwards "handshake", "frame", "connected", "status", "closed" and "log" events (see
// StompConfig and LogEvents). Commands, each answered by {"event":"ok","cmd":...} or
// {"event":"error","cmd":...,"message":...}:
//   {"cmd":"print","device":"41"|"*","kind":"map"|"string"|"bytes","html":"...","count":1}
//        a print event to /device/<id>/command ("*": every destination subscribed to) with the
//        ticket's HTML, as a Map (JSON by Jackson), a String or a byte[] payload
//   {"cmd":"sessions"}        answer carries "sessions": [{"session","subscriptions":[...]}]
//   {"cmd":"stop-endpoint"}   closes every session (1001, going away) and stops listening
//   {"cmd":"start-endpoint"}  listens again on the same port and serves STOMP again
// The server ends when stdin closes, and on SIGTERM, stopping Tomcat and Spring in order.
package vds;

import org.springframework.messaging.simp.SimpMessagingTemplate;
import org.springframework.web.context.support.AnnotationConfigWebApplicationContext;
import org.springframework.web.socket.messaging.SubProtocolWebSocketHandler;

import com.fasterxml.jackson.databind.JsonNode;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

public final class SpringTestServer {

	private Container container;
	private AnnotationConfigWebApplicationContext app;

	public static void main(String[] args) throws Exception {
		LogEvents.install();
		SpringTestServer server = new SpringTestServer();
		server.start(args);
		Runtime.getRuntime().addShutdownHook(new Thread(server::shutdown));
		server.commands();
		server.shutdown();
		System.exit(0);
	}

	private void start(String[] args) throws Exception {
		int port = 0;
		String address = "127.0.0.1";
		String containerName = "tomcat";
		List<String[]> tls = new ArrayList<>();
		for (int i = 0; i + 1 < args.length; i += 2) {
			switch (args[i]) {
				case "--port": port = Integer.parseInt(args[i + 1]); break;
				case "--address": address = args[i + 1]; break;
				case "--container": containerName = args[i + 1]; break;
				case "--tls": tls.add(args[i + 1].split(":", 3)); break;
				case "--send-buffer-limit": StompConfig.sendBufferSizeLimit = Integer.parseInt(args[i + 1]); break;
				case "--send-time-limit": StompConfig.sendTimeLimit = Integer.parseInt(args[i + 1]); break;
				default: throw new IllegalArgumentException("unknown option " + args[i]);
			}
		}
		if ("jetty".equals(containerName)) {
			// Jetty's own logging would bypass java.util.logging, where warnings are watched.
			System.setProperty("org.eclipse.jetty.util.log.class", "org.eclipse.jetty.util.log.JavaUtilLog");
			container = new JettyContainer();
		}
		else {
			container = new TomcatContainer();
		}
		app = new AnnotationConfigWebApplicationContext();
		app.register(StompConfig.class);
		Map<String, Integer> ports = container.start(app, address, port, tls);
		for (Map.Entry<String, Integer> e : ports.entrySet()) {
			Events.emit("listening", "name", e.getKey(), "port", e.getValue());
		}
		Events.emit("ready", "container", containerName);
	}

	private void commands() throws Exception {
		BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
		String line;
		while ((line = in.readLine()) != null) {
			if (line.trim().isEmpty()) {
				continue;
			}
			String cmd = "";
			try {
				JsonNode command = Events.json().readTree(line);
				cmd = command.path("cmd").asText();
				Events.emit(run(cmd, command));
			}
			catch (Exception ex) {
				Events.emit("error", "cmd", cmd, "message", String.valueOf(ex));
			}
		}
	}

	private Map<String, Object> run(String cmd, JsonNode command) throws Exception {
		Map<String, Object> ok = Events.event("ok", "cmd", cmd);
		switch (cmd) {
			case "print": ok.put("sent", print(command)); break;
			case "sessions": ok.put("sessions", Sessions.list()); break;
			case "stop-endpoint": stopEndpoint(); break;
			case "start-endpoint": startEndpoint(); break;
			default: throw new IllegalArgumentException("unknown command");
		}
		return ok;
	}

	private int print(JsonNode command) {
		String device = command.path("device").asText("1");
		String kind = command.path("kind").asText("map");
		int count = command.path("count").asInt(1);
		List<String> destinations = "*".equals(device) ? Sessions.destinations()
				: Collections.singletonList("/device/" + device + "/command");

		Map<String, Object> ticket = new LinkedHashMap<>();
		ticket.put("patternRu", command.path("html").asText());
		Map<String, Object> data = new LinkedHashMap<>();
		data.put("ticketTemplate", ticket);
		Map<String, Object> event = new LinkedHashMap<>();
		event.put("event", "print");
		event.put("data", data);
		Object payload;
		try {
			String text = Events.json().writeValueAsString(event);
			payload = "map".equals(kind) ? event : "string".equals(kind) ? text
					: "bytes".equals(kind) ? text.getBytes(StandardCharsets.UTF_8) : null;
		}
		catch (Exception ex) {
			throw new IllegalStateException(ex);
		}
		if (payload == null) {
			throw new IllegalArgumentException("kind is map, string or bytes");
		}
		SimpMessagingTemplate template = app.getBean(SimpMessagingTemplate.class);
		int sent = 0;
		for (int i = 0; i < count; ++i) {
			for (String destination : destinations) {
				template.convertAndSend(destination, payload);
				++sent;
			}
		}
		return sent;
	}

	private SubProtocolWebSocketHandler stompHandler() {
		return app.getBean("subProtocolWebSocketHandler", SubProtocolWebSocketHandler.class);
	}

	private void stopEndpoint() throws Exception {
		stompHandler().stop();
		// The close frames go out before the listening socket and its connections are gone.
		long deadline = System.nanoTime() + 5_000_000_000L;
		while (!Sessions.list().isEmpty() && System.nanoTime() < deadline) {
			Thread.sleep(20);
		}
		container.stopEndpoint();
	}

	private void startEndpoint() throws Exception {
		stompHandler().start();
		container.startEndpoint();
	}

	private synchronized void shutdown() {
		if (app == null) {
			return;
		}
		try {
			container.stop();
		}
		catch (Exception ex) {
			Events.emit("error", "cmd", "shutdown", "message", String.valueOf(ex));
		}
		app = null;
	}
}
