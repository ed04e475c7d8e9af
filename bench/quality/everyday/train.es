Buenos días, ¿cómo estás?
Estoy bien, gracias, ¿y tú?
Hasta luego.
Encantado de conocerte.
¿Cómo te llamas?
Me llamo Anna y soy de Berlín.
¿De dónde eres?
Vivo en un piso en el centro de la ciudad.
No lo sé.
No lo entiendo.
Lo siento.
Es una buena idea.
No importa.
De nada.
Tengo hambre y sed.
Tengo frío.
Hoy hace calor.
Hace sol.
Hace viento y está nublado.
Nevó toda la noche.
Quisiera un café con leche.
Quisiera reservar una mesa para esta noche.
Queremos pagar, por favor.
Iría si tuviera tiempo.
Ya me había ido cuando llamaste.
Nunca había visto el mar.
Le gustaría vivir junto al mar.
Lo haré mañana.
Me lo llevo.
Ya veremos.
Mañana hará frío.
Te gustará.
Llegarán el domingo.
No se lo diré a nadie.
No sé nadar.
Anoche no pude dormir.
No deberías trabajar tanto.
Ayer no salimos.
No está en casa.
Todavía no están listos.
No era caro.
No estábamos en casa.
Todavía no he terminado.
No me ha llamado.
No llegues tarde.
Tengo coche.
Acabo de llegar.
Hemos terminado de cenar.
Se han ido a casa.
Te has olvidado las llaves.
Estoy en la estación.
Llegas tarde.
Estamos en casa.
Son mis hijos.
Es mi hermano.
Es mi mejor amiga.
Es mi coche.
Esa es la casa de mi madre.
Hay un banco en la esquina.
¿Qué pasa?
¿Quién es ese hombre?
¿Dónde está el baño?
¿Qué tal está tu madre?
Vamos a casa.
Cenemos juntos.
El coche de mi padre es rojo.
La habitación de los niños está arriba.
Necesito un médico.
¡Llame a una ambulancia!
Tengo un dolor en el pecho.
Me duele el estómago.
Me he roto la pierna.
Me torcí la muñeca.
Necesito algo para el resfriado.
¿Dónde está el hospital más cercano?
Soy diabético.
Estoy embarazada.
¿Cuánto es?
Es demasiado caro.
¿Tiene algo más barato?
Solo estoy mirando, gracias.
¿Dónde puedo pagar?
¿Me da un recibo?
Pagaré en efectivo.
Tengo que hacer la compra.
Necesitamos arroz, pasta y tomates.
Una barra de pan, por favor.
Las rebajas empiezan la semana que viene.
¿Dónde está el camping?
Vamos de acampada a la montaña.
Un billete a Madrid, por favor.
Un billete de ida y vuelta, por favor.
¿Cuándo sale el próximo tren?
¿Está ocupado este asiento?
El tren llega tarde.
Perdí el autobús.
Tomamos el tren a la costa.
Fuimos en coche a la montaña.
Tengo una reserva.
¿Tiene una habitación libre?
Una habitación doble, por favor.
¿A qué hora es el desayuno?
La llave de la habitación doce, por favor.
La carta, por favor.
¿Qué me recomienda?
Soy vegetariano.
La comida estaba deliciosa.
¿La propina está incluida?
¡Salud!
¡Que aproveche!
¡Feliz cumpleaños!
¡Feliz Navidad!
¡Enhorabuena!
¡Que te mejores!
Te echo de menos.
Te quiero.
Estoy muy contento.
Estoy triste.
Estoy preocupado por mi hijo.
Me aburro.
Mi marido y yo tenemos tres hijos.
Mis padres están jubilados.
Nuestra hija está en la universidad.
Los niños están en casa de su abuela.
Trabajo en una oficina.
Empiezo a trabajar a las nueve.
Mañana tengo el día libre.
Mi compañero está de vacaciones.
Te llamo más tarde.
¿Me oyes?
Te mandaré un mensaje.
Mi teléfono no tiene batería.
¿Cuál es tu número de teléfono?
¿Dónde está el cajero más cercano?
Quisiera cambiar dinero.
He perdido mi tarjeta de crédito.
Canto en un coro.
Los sábados jugamos al fútbol.
Me gusta leer y pasear.
¿Qué haces en tu tiempo libre?
Gira a la izquierda en la iglesia.
Sigue todo recto.
Está a la derecha.
Está a cinco minutos a pie.
Son las diez y cuarto.
Hasta mañana.
¡Buen fin de semana!
Buenas noches, que duermas bien.
¿Sabes conducir?
Conduzco al trabajo todos los días.
Conduce demasiado rápido.
¿Quién va a conducir?
No conduzcas si estás cansado.
Condujimos toda la noche.
Me gusta conducir.
¿Quieres conducir?
No puedo conducir de noche.
Me toca conducir.
Estoy aprendiendo a conducir.
Estoy cansado.
Hoy estoy muy cansada.
Llegamos tarde otra vez.
Perdón, llegamos un poco tarde.
Tiene usted toda la razón.
Son gente muy simpática.
Están de camino.
Ahora ya es demasiado tarde.
Eso no es verdad.
Es muy amable de su parte.
Por mí, bien.
No hay agua caliente.
Hay alguien en la puerta.
Hay un problema con mi habitación.
No me encuentro bien.
Hoy no tengo tiempo.
No te preocupes.
No olvides el paraguas.
No toques eso, está caliente.
Ella no come carne.
No funciona.
El ascensor no funciona.
No lo sabía.
No he dormido bien.
No teníamos suficiente dinero.
No vino a la fiesta.
No está lejos de aquí.
Esto no es lo que pedí.
Las tiendas no abren los domingos.
Todavía no tenemos hambre.
La película no era muy buena.
Hace años que no lo veo.
Todavía no hemos comido.
No encuentro mis gafas.
Mañana no puedo venir.
No podemos esperar más.
No tardaré.
No volverá a pasar.
No contesta al teléfono.
Me encantaría ir.
Será mejor que nos vayamos ya.
Estaré allí a las ocho.
Te ayudo con las maletas.
Necesitarás un abrigo.
Lo encontrará a la izquierda.
Ya he pagado.
He olvidado mi contraseña.
Cojamos un taxi.
Quedamos en la cafetería.
Hablemos de ello mañana.
¿Qué tal?
¿Dónde está el supermercado más cercano?
¿Quién viene esta noche?
¿Qué te pasa?
Está muy ocupado esta semana.
Es enfermera.
Hoy no está en el trabajo.
Nos alegramos mucho por ti.
Estoy un poco nerviosa.
No estoy seguro.
¿Estás enfadado conmigo?
¿Por qué estás tan triste?
Me sorprendió mucho.
Estaba muy disgustado.
Ahora me siento mucho mejor.
Estoy orgulloso de ti.
No tengas miedo.
Tranquilo, todo está bien.
Tengo prisa.
Siento llegar tarde.
¿Podría decirme cómo llegar a la estación?
Perdone, ¿es este el autobús al aeropuerto?
El vuelo se retrasó dos horas.
Nuestro vuelo sale a las seis y media.
¿Dónde facturo?
Quisiera un asiento de ventanilla, por favor.
¿Puedo llevar esta bolsa en el avión?
¿De qué andén sale el tren?
¿Tengo que hacer transbordo?
¿Dónde puedo comprar un billete?
El próximo autobús pasa dentro de diez minutos.
¿Está lejos para ir andando?
Coja la segunda calle a la derecha.
Cruce el puente y gire a la izquierda.
El museo está al lado de la catedral.
El hotel está enfrente del parque.
Está al final de esta calle.
Busco la oficina de turismo.
¿Hay una gasolinera cerca de aquí?
¿Dónde puedo aparcar el coche?
La carretera está cortada por la nieve.
Esta mañana había mucho tráfico.
Lléveme a esta dirección, por favor.
Quédese con el cambio.
Llegamos tarde por la noche.
¿Has estado alguna vez en Italia?
Pasamos dos semanas en Portugal.
El verano que viene vamos a Grecia.
Quisiera dejar la habitación, por favor.
La habitación es demasiado pequeña.
El aire acondicionado no funciona.
¿Me podría dar otra toalla?
¿Podemos dejar aquí el equipaje?
Nuestra habitación da al mar.
He reservado una habitación para tres noches.
Nos alojamos en un pequeño hotel junto a la playa.
¿Adónde va este tren?
El último tren sale a medianoche.
He perdido el enlace.
¿A qué hora aterriza el avión?
Por favor, abróchense los cinturones.
Siempre me mareo en los barcos.
Fuimos a la isla en ferry.
Pase la iglesia y siga recto.
Está a unos dos kilómetros de aquí.
No tiene pérdida.
No conozco esta zona.
Bájese en la tercera parada.
Hay que subir por delante.
Mi pasaporte caduca el mes que viene.
¿Necesito visado?
Estamos aquí de vacaciones.
Estoy aquí por trabajo.
¿Cuánto tiempo te quedas?
El viaje fue maravilloso.
Una mesa para dos, por favor.
¿Tienen una mesa junto a la ventana?
¿Cuál es el plato del día?
Para mí, el pescado, por favor.
¿Me trae un poco de agua?
Dos cervezas y una limonada, por favor.
¿Este plato pica mucho?
¿Esto lleva leche?
La sopa está fría.
Llevamos media hora esperando.
¿Podemos pagar por separado?
Hoy invito yo.
¿Quiere algo de postre?
No, gracias, estoy lleno.
Todo estaba muy bueno, gracias.
El filete está demasiado poco hecho para mí.
¿Nos podría traer más pan?
Yo no he pedido esto.
Dos cafés, uno con azúcar.
¿Tienen menú infantil?
Queremos pedir ya.
La cocina cierra a las once.
Este restaurante siempre está lleno.
Comamos en la terraza.
Normalmente desayuno a las siete.
Cenamos en un restaurante chino.
¿Quieres salir a cenar esta noche?
Esta noche voy a hacer pasta.
¿Me lo puedo probar?
¿Lo tienen en azul?
¿Qué talla tiene?
Uso la talla cuarenta.
Estos zapatos me aprietan.
¿Cuánto cuestan estos pantalones?
Cuesta veinticinco euros.
Son treinta euros con cincuenta.
¿Puedo pagar con el móvil?
¿Aceptan tarjetas de crédito?
Quisiera devolver este jersey.
¿Puedo cambiarlo por otra talla?
¿Necesita una bolsa?
Esta semana está de oferta.
La tienda cierra a las ocho.
¿A qué hora abren mañana?
Medio kilo de tomates, por favor.
Una docena de huevos y un poco de queso.
¿Puedes comprar pan de camino a casa?
Ayer me compré un abrigo nuevo.
Estas manzanas están muy baratas.
¿Hay mercado aquí los sábados?
¿Algo más?
No, eso es todo, gracias.
Me llevo dos de estos.
Es más barato por internet.
La semana pasada pedí un libro por internet.
El paquete todavía no ha llegado.
Llevo una semana con tos.
Me duele la espalda al andar.
Creo que tengo gripe.
Quisiera pedir cita con el médico.
¿Hay algún médico que hable inglés?
¿Desde cuándo tiene estos dolores?
Tome una pastilla tres veces al día.
¿Necesito receta para esto?
Mi hijo se cayó y se hizo daño en la rodilla.
Está enferma desde el lunes.
Tengo náuseas.
Deberías quedarte en la cama unos días.
Bebe mucha agua.
Tengo que ir al dentista.
¿Dónde están las urgencias?
Ha tenido un accidente.
Por favor, llame a un médico.
No puedo respirar bien.
Me pican los ojos.
Estoy tomando antibióticos.
Ya no fumo.
Estás pálido. ¿Estás bien?
Dormí mal por el calor.
Salgo a correr todas las mañanas.
Mi hermana vive en Londres con su marido.
Este fin de semana vamos a ver a mis padres.
Nos casamos hace tres años.
Mi primo se casa el sábado.
Nuestro hijo acaba de empezar el colegio.
¿Puedes cuidar a los niños esta noche?
Mi hija quiere un perro.
Llamo a mi madre todos los domingos.
Mi tío tiene una granja en el campo.
Nuestros hijos se llevan muy bien.
Vamos a hacer una fiesta por el cumpleaños de mi padre.
Estaba toda la familia.
Nuestro piso tiene dos dormitorios.
La cocina es pequeña pero luminosa.
La calefacción no funciona.
¿Podrías cerrar la ventana?
Apaga la luz, por favor.
¿Quién va a fregar los platos?
Yo saco la basura.
He limpiado el baño.
La lavadora está rota.
Necesitamos un fontanero.
El alquiler es demasiado alto.
Nos mudamos el mes que viene.
Nuestros vecinos son muy ruidosos.
Me he dejado las llaves dentro.
¿Queda café?
¡La cena está lista!
¿Puedes poner la mesa?
Normalmente me acuesto a las once.
Esta mañana me levanté muy temprano.
¿Le has dado de comer al gato?
Hay que regar el jardín.
Pintamos el salón de blanco.
Han cancelado la reunión.
¿Podríamos pasar la reunión al jueves?
Hoy trabajo desde casa.
Mi jefe está de viaje de negocios.
Mañana le envío el informe.
¿Has leído mi correo?
Todavía no he tenido tiempo de contestar.
Salgo del trabajo a las cinco y media.
Trabaja a tiempo parcial en un banco.
Está buscando un trabajo nuevo.
El lunes tengo una entrevista de trabajo.
Me han ofrecido el puesto.
Llevo cinco años trabajando aquí.
Soy profesora en un instituto.
Este mes tenemos mucho trabajo.
Tengo que terminar esto antes del viernes.
¿Me puedes ayudar con esto?
La impresora ha vuelto a fallar.
En agosto me cojo una semana libre.
Mi nueva compañera es muy simpática.
Vamos a comer a la una.
Estoy al teléfono, te llamo luego.
¿De parte de quién?
¿Podría hablar con el señor Brown, por favor?
En este momento no está.
Perdone, me he equivocado de número.
Llámame cuando llegues a casa.
Mándame la dirección por mensaje.
No te oigo muy bien.
Se oye muy mal.
Te vuelvo a llamar en cinco minutos.
Se me va a acabar la batería.
¿Puedo cargar el móvil aquí?
No vi tu mensaje.
¿Por qué no contestaste?
Te he mandado una foto.
Aquí mi móvil no tiene cobertura.
Tengo un número de teléfono nuevo.
Te doy mi número.
Llámame mañana.
Tengo que sacar dinero.
El cajero se ha tragado mi tarjeta.
¿Cuánto cuesta por noche?
Son ciento veinte euros.
¿Me puedes prestar diez euros?
Te lo devuelvo mañana.
Los precios han subido mucho.
Estoy ahorrando para unas vacaciones.
Gasta demasiado dinero en ropa.
He pagado la factura de la luz.
El alquiler se paga el día uno de cada mes.
Hay un error en la cuenta.
Me han cobrado dos veces.
Fue una ganga.
¿Cuánto pagaste por él?
Es mucho dinero.
Es gratis para niños menores de seis años.
Está lloviendo otra vez.
Esta tarde va a llover.
Esta mañana hace mucho frío.
Fuera hace un frío que pela.
Hace sol.
Ayer hizo treinta y cinco grados.
Se acerca una tormenta.
Llovió todo el fin de semana.
Espero que deje de llover pronto.
Coge una chaqueta, puede que haga frío.
Las calles están cubiertas de nieve.
Hace demasiado calor para dormir.
¡Qué día tan bonito!
En las vacaciones hizo un tiempo horrible.
Ya está oscureciendo.
Hay mucha niebla en la autopista.
Me encanta la primavera.
Aquí el invierno es largo y oscuro.
Son las tres y media.
Son las ocho menos diez.
Es la una.
Son las nueve menos cuarto.
Quedamos a las siete de la tarde.
¿Qué día es hoy?
Hoy es martes.
Mi cumpleaños es el diez de marzo.
Nos vamos fuera el fin de semana.
Nací en mil novecientos ochenta y cinco.
El curso empieza en septiembre.
Vuelvo dentro de una hora.
Estoy esperando desde las nueve.
Tenemos que estar allí antes de las seis.
Se tarda unos veinte minutos.
Hasta la semana que viene.
Pasó hace dos días.
Voy al gimnasio tres veces por semana.
Tenemos dos gatos y un perro.
En mi clase hay quince alumnos.
Necesito tres entradas para la sesión de las siete.
Mi número es seis cinco cuatro, tres dos uno.
La habitación doscientos catorce, por favor.
Hace buen tiempo, ¿verdad?
Estuvo genial, gracias.
¿Qué has hecho últimamente?
¡Cuánto tiempo sin verte!
Están bien, gracias.
¿Vives por aquí?
¿Habla usted inglés?
Solo hablo un poco de español.
¿Qué significa esta palabra?
Estoy aprendiendo alemán en clases nocturnas.
Ha sido un placer hablar contigo.
Saluda a tu mujer de mi parte.
Gracias por todo.
Gracias por su ayuda.
No hay problema.
¡Suerte con el examen!
Bienvenidos a nuestra casa.
Estás en tu casa.
Claro, adelante.
Si tuviera más dinero, me compraría una casa.
Yo que tú, la llamaría.
Si pudiéramos, nos quedaríamos más tiempo.
Si no lloviera, iríamos a la playa.
Si supiera la respuesta, te la diría.
Si tuvieras tiempo, ¿me ayudarías?
Si viviera más cerca, la veríamos más a menudo.
Si tuviera coche, te llevaría a casa.
Si lo hubiéramos sabido, habríamos venido antes.
Si me lo hubieras dicho, te habría ayudado.
Si fuera rico, no trabajaría.
Si hiciera mejor tiempo, comeríamos fuera.
Si pudiera elegir, viviría junto al mar.
¿Qué harías si te tocara la lotería?
Si mañana llueve, nos quedaremos en casa.
Si tienes hambre, hay sopa en la nevera.
Si necesitas algo, llámame.
Si la tienda está cerrada, volveremos mañana.
Te ayudaría si pudiera.
Ojalá tuviera más tiempo.
Ojalá estuvieras aquí.
Sería mejor esperar.
¿Te gustaría venir con nosotros?
¿Me podría ayudar, por favor?
¿Podrías bajar la música?
¿Puede esperar un momento?
¿Me pasas la sal?
¿Me echas una mano?
¿Te puedo preguntar una cosa?
¿Puedo usar tu teléfono?
¿Se puede?
¿Me puedes mandar las fotos?
¿Me puedes llamar esta noche?
Quisiera una habitación individual para dos noches.
Quisiera información sobre las excursiones.
Nos gustaría quedarnos una noche más.
Sí, por favor, con un poco de leche.
Llámame mañana por la mañana.
Cuéntame qué pasó.
Dámelo.
Te lo doy mañana.
Ayúdame a llevar estas cajas.
No le digas nada.
No me llames antes de las nueve.
Le dije la verdad.
Te lo cuento luego.
¿Le diste las llaves?
Sí, se las di ayer.
Lo he comprado para ti.
Me mandó una postal desde Roma.
Los invitamos a cenar.
¿Me lo puedes prestar?
Te lo explico.
Avísame cuando llegues.
Déjame ayudarte.
Déjame pensarlo.
¡Déjame en paz!
Escúchame.
¡Mira esto!
Pasa, la puerta está abierta.
Date prisa, vamos a perder el tren.
Cuidado, el suelo está mojado.
Mañana tengo un examen.
¡He aprobado el examen de conducir!
Ha vuelto a suspender matemáticas.
¿Has hecho los deberes?
Todavía no los he hecho.
Los niños están de vacaciones escolares.
El colegio empieza a las ocho y media.
Nuestra profesora está enferma hoy.
Estudio medicina en Madrid.
Quiere estudiar derecho.
¿Cuál es tu asignatura favorita?
Nunca me ha gustado la historia.
Tenemos que escribir una redacción para el lunes.
¿Me dejas tus apuntes?
La biblioteca cierra a las nueve.
Llevo tres años aprendiendo inglés.
Mi hijo ha sacado buenas notas este trimestre.
Yo recojo a los niños del colegio.
El jueves hay una reunión de padres.
Se olvidó la comida en casa.
Me olvidé de comprar leche.
Anoche fuimos al cine.
Vi a tu hermano en el centro.
Ayer me llamó tres veces.
Nos conocimos en la universidad.
Me han robado la bici.
Lo encontré debajo de la cama.
Llegaron hace una hora.
Nos quedamos en casa todo el día.
Me leí el libro entero en dos días.
Rompió el vaso sin querer.
Fue un día muy largo.
Lo pasamos muy bien.
¿Adónde fuiste de vacaciones?
¿Has dormido bien?
¿Has comido pulpo alguna vez?
¿Alguien ha visto mi móvil?
Acabo de salir del trabajo.
Se acaba de ir.
He vivido aquí toda mi vida.
Nos conocemos desde hace años.
¿Ya has terminado?
Ha sido una semana dura.
Mañana voy a visitar a mi tía.
Vamos a comprar un sofá nuevo.
Seguramente me quedaré en casa.
¿Estarás en casa esta noche?
Hará sol toda la semana.
La película empieza dentro de diez minutos.
Me lo pensaré.
Ya te diré.
Esta noche llegaremos tarde a casa.
Mañana me levantaré temprano.
El mes que viene cumple treinta años.
Te va a encantar este sitio.
No vendrán antes de las diez.
Se quedan en casa de unos amigos en Sevilla.
No contestan al teléfono.
Los dos son médicos.
No te esperábamos tan pronto.
Las entradas no eran muy caras.
No estuviste en la reunión.
No ha contestado a mi mensaje.
El autobús todavía no ha venido.
Hace semanas que no llueve.
No deberías tomar tanto café.
No deberíamos haber venido aquí.
No pudo venir porque estaba enferma.
No quería escucharme.
Yo que tú no lo haría.
No hace falta que vengas si estás ocupado.
Tiene usted un jardín precioso.
Nos hemos perdido.
Acaban de tener una niña.
Se han ido a vivir al campo.
Llegará en un minuto.
Te llamará esta noche.
Pronto será de noche.
Tardará más o menos una hora.
Cogeremos el tren de primera hora.
Te echaremos de menos.
Se enfadarán si llegamos tarde.
Será mejor que cojas un taxi.
Mi hermana te caería bien.
Ya había comido cuando llegué.
Le gustaría ser médica.
Nunca habían estado en el extranjero.
Nos gustaría volver a ver el piso.
Aquí tiene su cambio.
Esta es mi dirección.
¿Quién va a pagar?
¿Quién es tu médico?
¿Dónde está mi bolso?
¿Qué hay de cena?
¿Qué fecha es hoy?
¿Cuál es tu dirección?
¿Qué tal el trabajo nuevo?
¿Qué tal la espalda hoy?
Por eso estoy aquí.
Es justo lo que quería.
¡Qué pena!
Eso no ha estado muy bien por tu parte.
No hay nada en la nevera.
Esta noche echan una buena película.
No hace falta gritar.
Aquí hay demasiada gente.
No quedaban entradas.
¿Hay algo de comer?
¿No es precioso?
¿No tienes frío?
¿No te gusta?
¿No oíste la alarma?
¿No nos conocemos de antes?
¿No puedes dormir?
¿Por qué no vamos a dar un paseo?
¿Por qué no está abierta la tienda?
No tengo hambre, gracias.
No me estás escuchando.
Hoy no viene.
No está lejos.
Todavía no estamos preparados.
Creo que no.
Creo que sí.
Espero que sí.
Me temo que no.
Claro que no.
En absoluto.
Yo tampoco.
Yo también.
Quizá la próxima vez.
Depende del tiempo.
¿Cómo llego al hospital?
Mi marido tiene la tensión alta.
Necesito ver a un médico hoy.
La farmacia de la esquina está abierta toda la noche.
Me ha picado un mosquito.
Me he quemado con el sol.
Ponte un poco de crema.
Tengo el tobillo hinchado.
Me caí por la escalera.
Ha tenido un niño.
El médico dice que no es nada grave.
Tengo treinta y nueve de fiebre.
Tienes que descansar.
Un poco mejor, gracias.
Espero que te mejores pronto.
No puedo comer nada.
Llevo lentillas.
Estoy a dieta.
He engordado.
Saca al perro todas las tardes.
Los miércoles vamos a nadar.
¿Juegas al tenis?
Antes tocaba el piano.
Mi hijo toca la guitarra en un grupo.
A menudo vamos de excursión a la montaña.
Me encanta cocinar para mis amigos.
¿Qué tipo de música te gusta?
¿Has visto la película nueva?
El concierto fue fantástico.
¿Vamos al teatro el sábado?
No veo mucho la tele.
¿Qué echan esta noche en la tele?
Estoy leyendo un libro muy bueno.
Vimos el partido en un bar.
Nuestro equipo ganó tres a uno.
¿Quién ganó el partido?
No se me dan muy bien los deportes.
¿Quieres venir a mi fiesta el viernes?
Gracias por invitarme.
Lo siento, no puedo ir.
¿Llevo algo?
Trae una botella de vino si quieres.
La fiesta empieza a las nueve.
Bailamos toda la noche.
Conocí a mucha gente interesante.
Tiene un novio nuevo.
Lo dejaron el mes pasado.
Me he enamorado.
¿Quieres casarte conmigo?
Llevamos diez años juntos.
He quedado con una amiga para tomar un café.
¿Dónde quedamos?
Quedamos delante del cine.
Te espero fuera.
Ya estoy aquí, ¿dónde estás?
Estoy atascado en el tráfico.
Llegaré diez minutos tarde.
Siento haberte hecho esperar.
No te preocupes, yo también acabo de llegar.
¿Tienen habitación para esta noche?
Lo siento, estamos completos.
¿Podría ver la habitación antes?
¿Hay alguna habitación más tranquila?
La ducha gotea.
No hay jabón en el baño.
¿Podría despertarme a las seis?
¿A qué hora tenemos que dejar la habitación?
¿Puedo pagar por transferencia?
Quisiéramos prolongar nuestra estancia.
¿Dónde puedo alquilar una bici?
¿Hay visitas guiadas en inglés?
¿Cuánto cuesta la entrada?
¿Abre los días festivos?
¿Se pueden hacer fotos dentro?
Por la mañana visitamos el castillo.
La vista desde arriba es impresionante.
Paseamos por la orilla del río.
Nos sentamos en la playa a ver la puesta de sol.
El agua está demasiado fría para bañarse.
No te olvides de la crema solar.
¿Es seguro pasear por aquí de noche?
Me han robado.
¿Dónde está la comisaría?
Quiero denunciar un robo.
Se me ha averiado el coche.
Tengo una rueda pinchada.
¿A qué distancia está el próximo pueblo?
¿Esta autopista es de peaje?
Ve más despacio, hay un radar.
¿Puedes conducir un poco más despacio?
Yo conduzco y tú miras el mapa.
El aparcamiento está lleno.
Nos han puesto una multa de aparcamiento.
El metro es más rápido que el autobús.
¿Qué línea va al aeropuerto?
Tiene que cambiar en la próxima estación.
Creo que está sentado en mi asiento.
El tren iba lleno hasta arriba.
Tuvimos que ir de pie todo el camino.
Cancelaron nuestro tren.
Mañana hay huelga.
Quisiera un billete para el tren nocturno.
¿Hay descuento para estudiantes?
Dos adultos y un niño, por favor.
Estamos esperando el próximo barco.
¿Cada cuánto pasan los autobuses?
Cada veinte minutos.
Me he dejado la chaqueta en el autobús.
¿Dónde está la oficina de objetos perdidos?
El martes volamos a Berlín.
Me da miedo volar.
Nuestro equipaje pesa demasiado.
¿Me puede dar un asiento de pasillo?
El avión está lleno.
Aterrizamos a la hora prevista.
¡Bienvenido de nuevo!
¿Qué tal el vuelo?
Estoy agotado después del viaje.
Hoy tengo mucho que hacer.
Voy a llegar tarde al trabajo.
Mi tren llegó tarde y me perdí la reunión.
¿Me podrías enviar el archivo otra vez?
Estaré fuera de la oficina hasta el lunes.
Perdona por responder tan tarde.
Gracias por tu rápida respuesta.
Te envío las fotos del viaje.
Hablemos por teléfono el martes.
¿Cuándo tienes tiempo esta semana?
El jueves por la tarde estoy libre.
Me viene muy bien.
El martes no me viene bien.
Tendré que preguntárselo a mi jefe.
El mes pasado la ascendieron.
Se quedó sin trabajo en marzo.
Trabajo de enfermero en un hospital.
Mi mujer trabaja en una empresa pequeña.
El sábado tengo que trabajar.
La oficina cierra en Navidad.
Buscamos a alguien que hable alemán.
¿Cuánto ganas?
El sueldo no es muy bueno.
Estoy pensando en cambiar de trabajo.
Me gustaría trabajar un año en el extranjero.
El año que viene me jubilo.
Mi ordenador va muy lento.
No puedo entrar en mi cuenta.
¿Me puedes imprimir esto?
¿Te puedo llamar dentro de una hora?
Le paso.
No cuelgue, por favor.
Está hablando por otra línea.
Te he llamado tres veces.
¿Por qué siempre tienes el móvil apagado?
Perdona, no lo oí sonar.
Mándame un mensaje cuando estés allí.
He borrado el mensaje sin querer.
Tengo la pantalla rota.
Necesito un cargador nuevo.
En casa no funciona internet.
¿Me oyes ahora?
Se corta.
Te mando la hora por mensaje.
¿Te llegó mi correo?
Luego miro el correo.
¡Coge el teléfono, por favor!
Es para ti.
¿Quién era al teléfono?
Era tu madre.
Quiere que la llames.
La llamo después de cenar.
¿A cuánto está el cambio hoy?
Quisiera cambiar doscientos euros a libras.
¿Esto tiene comisión?
Mi tarjeta no funciona.
He olvidado mi PIN.
Tengo que bloquear mi tarjeta.
¿Puedo pagar la mitad ahora y la otra mitad después?
Son cuarenta y dos euros en total.
¿Tienes un billete de diez euros?
Solo tengo uno de cincuenta.
Aquí el café cuesta dos euros.
Está a tres euros el kilo.
Son ocho con noventa, por favor.
En las vacaciones gastamos demasiado.
Todo está más caro que el año pasado.
Me devolvieron el dinero.
Pagamos a medias.
Te debo veinte euros.
No te preocupes, ya me pagarás la semana que viene.
¿Está incluido el servicio?
¿Cuánta propina debo dejar?
Quisiera una copa de vino blanco.
¿Me pone un café solo?
Un agua con gas sin hielo, por favor.
Yo tomaré lo mismo.
Todavía no, necesitamos unos minutos más.
¿Qué lleva esta ensalada?
Sin cebolla, por favor.
¿Me lo puede poner con patatas fritas en vez de arroz?
La carne está un poco seca.
Esto no está bien hecho.
Perdone, todavía estamos esperando las bebidas.
Aquí dentro hay demasiado ruido.
¿Tienen wifi gratis?
Quisiera reservar mesa para el sábado por la noche.
¿Para cuántas personas?
Para seis, a las nueve.
Aquí se come muy bien.
Las raciones son enormes.
Nunca he probado la paella.
Deberías probar la tarta.
Es la mejor pizza que he comido nunca.
No tengo mucha hambre, solo tomaré una ensalada.
Esta noche pidamos comida para llevar.
¿Me puedo llevar lo que ha sobrado?
Tomamos tapas en el casco antiguo.
Siempre pide lo mismo.
El desayuno se sirve de siete a diez.
Quisiera los huevos revueltos.
¿Me pasas el pan, por favor?
Sírvete tú mismo.
Huele de maravilla.
¿Quién ha hecho esta tarta?
Mi madre me dio la receta.
Vienen nuestros nietos a pasar unos días.
Vamos a verlo esta tarde.
Mi suegra vive con nosotros.
Soy hijo único.
El pequeño tiene cuatro años.
Es igualita a su madre.
Ha salido a su abuelo.
Los niños crecen muy deprisa.
Mi hijo quiere ser piloto.
Está aprendiendo a montar en bici.
Es hora de irse a la cama.
¡Lávate los dientes!
Ponte los zapatos, que nos vamos.
Quítate el abrigo.
Ordena tu habitación, por favor.
No hagas tanto ruido, que los vecinos están durmiendo.
¿Te has lavado las manos?
¿Quién quiere helado?
¡Dejad de pelearos, vosotros dos!
Puedes ver la tele después de los deberes.
Te leo un cuento.
Lleva toda la mañana llorando.
Al bebé le ha salido un diente.
Necesitamos una canguro para el sábado.
Mis padres vienen a comer el domingo.
Yo cocino y tú haces la compra.
No nos queda pan.
¿Puedes meter la leche en la nevera?
¿Has visto mis llaves?
Están en la mesa de la cocina.
Alguien llama a la puerta.
¿Me abres la puerta?
El cartero ha traído un paquete para ti.
Enciende la calefacción, que hace frío.
La luz del pasillo no funciona.
Necesitamos una nevera nueva.
Voy a poner la lavadora.
¿Puedes tender la ropa?
Te he planchado las camisas.
La casa está hecha un desastre.
Estamos reformando la cocina.
Vivimos en una calle tranquila.
El piso está cerca del metro.
Buscamos un piso más grande.
¿Cuánto es el alquiler?
¿Se admiten mascotas?
El casero va a arreglar la ventana.
Vivo en esta casa desde hace veinte años.
Me he quedado fuera sin llaves.
¿Has cerrado la puerta con llave?
Creo que me he dejado el horno encendido.
El baño está arriba a la izquierda.
La cena estará lista en diez minutos.
Si lo hubiera sabido, no habría dicho nada.
Si quieres, podemos ir juntos.
Si hace sol el domingo, haremos una barbacoa.
Si no te das prisa, perderás el autobús.
Si fuera más alto, jugaría al baloncesto.
Si tuviéramos jardín, tendríamos un perro.
Si pudieras vivir en cualquier sitio, ¿dónde vivirías?
Si me pagaran más, me quedaría.
Si hablara alemán, solicitaría el puesto.
Si el tren fuera puntual, ya estaríamos en casa.
Si no tuviera que trabajar, iría contigo.
Si saliéramos ahora, llegaríamos a mediodía.
Si estuvieras enfermo, te quedarías en casa.
Si me lo pidiera, le diría que sí.
Si tuviera una semana libre, me iría a la montaña.
Si tuviéramos más sitio, invitaríamos a todos.
Si supiera conducir, no necesitaría el autobús.
Si fuera más barato, lo compraría.
Si me lo hubieras pedido, te habría ayudado.
Si no hubiéramos perdido el tren, habríamos llegado a tiempo.
Compraría un coche más grande si tuviéramos otro hijo.
Lo llamaría, pero no tengo su número.
Sería bonito volver a verte.
¿Quiere sentarse?
¿Sería posible venir un poco antes?
Le agradecería que me devolviera la llamada.
¿Podría decirme qué hora es?
¿Me lo podría escribir?
¿Podríamos tener un poco más de tiempo?
¿Le puedo ayudar?
¿Puedo dejar la bici aquí?
¿Puedo llevar a un amigo?
¿Me puedo sentar a tu lado?
¿Puedo echar un vistazo?
¿Puedes encender la luz?
¿Puedes venir a buscarme?
¿Me puedes esperar aquí?
¿Me lo recuerdas mañana?
¿Me avisa cuando lleguemos?
Quisiera saber cuánto cuesta.
Quisiera anular mi reserva.
Quisiera dos entradas para esta noche.
Prefiero té, si no te importa.
Preferimos sentarnos dentro.
Te presento a mi marido.
¡Me alegro mucho de verte!
Tengo muchas ganas de que lleguen las vacaciones.
Tengo muchas ganas de verte.
Estoy harto de este tiempo.
Eso me enfada muchísimo.
No te enfades conmigo.
No quería hacerte daño.
Siento mucho lo de ayer.
Está bien, no pasa nada.
Estaba preocupada por ti.
Todo va a salir bien.
Aquí me siento un poco solo.
Es muy tímida.
Siempre está de buen humor.
Hoy estoy de mal humor.
¡Qué sorpresa!
¡Qué bonito!
¡Qué buena noticia!
¡No me lo puedo creer!
Seguro que apruebas.
No estoy de humor.
Esta noche no me apetece salir.
¿Te apetece dar un paseo?
Me gusta tu nuevo corte de pelo.
Estás guapísima con ese vestido.
Gracias, eres muy amable.
Me ha gustado mucho la velada.
Te estamos muy agradecidos por tu ayuda.
Siento oír eso.
Mi abuelo murió la semana pasada.
Te acompaño en el sentimiento.
¿Dónde trabajas?
¿Dónde aprendiste español?
Hablas muy bien inglés.
¿Es la primera vez que visita Madrid?
¿Qué le parece la ciudad?
Me gusta mucho.
¿Qué planes tienes para el verano?
¿Vas a hacer algo el fin de semana?
Poca cosa, voy a descansar.
¿Llevas mucho rato esperando?
Hace siglos que no nos vemos.
¿Qué es de tu vida?
Nada especial.
Será mejor que me vaya ya.
Se está haciendo tarde.
¡Cuídate!
Conduce con cuidado.
Dales un beso a tus hijos de mi parte.
¡Seguimos en contacto!
Hasta el lunes.
Que tengas un buen día en el trabajo.
¡Feliz Año Nuevo!
¡Que disfrutes de las vacaciones!
¡Muy bien hecho!
Perdona, ¿puedes repetirlo?
No he entendido tu nombre.
¿Cómo se escribe?
¿Qué quieres decir?
Estoy de acuerdo contigo.
No estoy nada de acuerdo.
¡No lo dirás en serio!
Llueve desde esta mañana.
Hace mucho más calor que ayer.
Dicen que nevará el fin de semana.
Hoy hace mucho viento.
En el sur el verano es muy caluroso.
Hace un calor húmedo y pegajoso.
Nos quedamos dentro por la lluvia.
Me empapé de camino a casa.
Cierra la ventana, que está empezando a hacer frío.
Fue un día frío y gris.
¿Hará bueno mañana?
Espero que siga haciendo este tiempo.
El examen fue más fácil de lo que pensaba.
Estudié toda la noche para el examen.
Está en el último curso del colegio.
Es la mejor de su clase.
La profesora nos ha puesto demasiados deberes.
No entiendo este ejercicio.
¿Lo puedes explicar otra vez?
Vamos de excursión con el colegio al museo.
Los niños no tienen clase el viernes.
Me gustaría aprender italiano.
Me he apuntado a un curso de cocina.
Las clases empiezan el lunes que viene.
Mi hija terminó la carrera el año pasado.
¿Te acuerdas de nuestro primer profesor?
Lo recuerdo muy bien.
No me acuerdo de dónde he aparcado.
Tengo que echar esta carta al correo.
¿Dónde está la oficina de correos?
¿Cuánto cuesta un sello para Alemania?
Solo un poco más corto, por favor.
La panadería abre a las siete.
¿Hay algún supermercado abierto los domingos?
No te olvides de comprar papel higiénico.
He hecho una lista de la compra.
¿Me los pesa, por favor?
Estas fresas todavía no están maduras.
Hoy el pescado está muy fresco.
Cien gramos de jamón, por favor.
En lonchas, por favor.
He vuelto a comprar demasiada comida.
La cola es muy larga.
¿Está usted en la cola?
Usted estaba antes que yo.
¿A quién le toca?
Me toca a mí.
Me he dejado la cartera en casa.
¿Puedo volver y pagar luego?
El precio está escrito detrás.
¿Hacen entregas a domicilio?
¿Cuándo lo entregan?
Se entregará el jueves.
