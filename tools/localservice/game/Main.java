// SPDX-License-Identifier: MIT
// The demo data set's game: checks the command line the launcher built, writes a short report into the game
// directory, shows a small window when a display is available, and exits (0 when every check passed).
package net.minecraft.client.main;

import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.Label;
import java.io.File;
import java.io.FileOutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

public class Main {
    public static void main(String[] args) throws Exception {
        List<String> problems = new ArrayList<String>();
        Map<String, String> options = new HashMap<String, String>();
        for (int i = 0; i + 1 < args.length; i++)
            if (args[i].startsWith("--"))
                options.put(args[i], args[i + 1]);
        // The launcher fills these; any other placeholder passes through by design.
        String[] known = {"auth_player_name", "version_name", "game_directory", "natives_directory", "classpath",
                          "assets_root", "assets_index_name", "auth_uuid", "auth_access_token", "user_type",
                          "version_type"};
        for (String argument : args)
            for (String key : known)
                if (argument.contains("${" + key + "}"))
                    problems.add("unfilled placeholder: " + argument);
        for (String required : new String[] {"--username", "--version", "--gameDir", "--assetsDir", "--assetIndex",
                                             "--uuid", "--accessToken"})
            if (!options.containsKey(required))
                problems.add("missing option " + required);

        String classPath = System.getProperty("java.class.path", "");
        Set<String> classPathNames = new HashSet<String>();
        int classPathEntries = 0;
        for (String entry : classPath.split(":")) {
            if (entry.isEmpty())
                continue;
            classPathEntries++;
            classPathNames.add(new File(entry).getName());
            if (!new File(entry).isFile())
                problems.add("missing class path entry: " + entry);
        }

        String nativesPath = System.getProperty("java.library.path", "");
        File natives = new File(nativesPath);
        int nativeArchives = 0;
        if (!natives.isDirectory()) {
            problems.add("missing natives directory: " + nativesPath);
        } else {
            for (File archive : natives.listFiles()) {
                nativeArchives++;
                if (!classPathNames.contains(archive.getName()))
                    problems.add("natives directory holds an archive that is not on the class path: " + archive.getName());
            }
        }

        String assets = options.get("--assetsDir");
        String index = options.get("--assetIndex");
        if (assets != null && index != null && !new File(assets, "indexes/" + index + ".json").isFile())
            problems.add("missing asset index " + index);

        String gameDirectory = options.get("--gameDir");
        File report = new File(gameDirectory == null ? "." : gameDirectory, "hearthmark-report.txt");
        PrintWriter out = new PrintWriter(new OutputStreamWriter(new FileOutputStream(report), "UTF-8"));
        out.println("version=" + options.get("--version"));
        out.println("player=" + options.get("--username"));
        out.println("classpath=" + classPathEntries);
        out.println("natives=" + nativeArchives);
        out.println("arguments=" + args.length);
        StringBuilder jvm = new StringBuilder();
        for (String argument : java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments())
            if (argument.startsWith("-Xm"))
                jvm.append(jvm.length() == 0 ? "" : " ").append(argument);
        out.println("heap=" + jvm);
        for (String problem : problems)
            out.println("problem=" + problem);
        out.println("result=" + (problems.isEmpty() ? "ok" : "failed"));
        out.close();
        System.out.println("Demo game " + options.get("--version") + " for " + options.get("--username") + ": "
                           + (problems.isEmpty() ? "all checks passed" : problems.size() + " problem(s)"));

        if (!GraphicsEnvironment.isHeadless()) {
            Frame frame = new Frame("Hearthmark demo game");
            frame.add(new Label(options.get("--username") + " is playing " + options.get("--version"), Label.CENTER));
            frame.setSize(360, 120);
            frame.setVisible(true);
            Thread.sleep(3000);
            frame.dispose();
        }
        // Tests keep the game running a while through the environment the launcher passes on.
        String linger = System.getenv("HEARTHMARK_DEMO_GAME_SECONDS");
        if (linger != null)
            Thread.sleep(Long.parseLong(linger) * 1000);
        // Tests make the game end badly through the environment too.
        String exitCode = System.getenv("HEARTHMARK_DEMO_GAME_EXIT_CODE");
        System.exit(exitCode != null ? Integer.parseInt(exitCode) : problems.isEmpty() ? 0 : 3);
    }
}
